#include "extensions/extension_manager.h"

#include <algorithm>

namespace vexa {

ExtensionManager& ExtensionManager::shared() {
  static ExtensionManager* manager = new ExtensionManager();
  return *manager;
}

std::string ExtensionManager::qualifiedName(const std::string& extensionId,
                                            const std::string& toolName) {
  return "ext." + extensionId + "." + toolName;
}

std::vector<ExtensionSummary> ExtensionManager::summaries() {
  std::vector<ExtensionEntry> extensions;
  {
    std::lock_guard guard(lock_);
    extensions = extensions_;
  }
  std::sort(extensions.begin(), extensions.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<ExtensionSummary> result;
  for (auto& extension : extensions) {
    std::sort(extension.tools.begin(), extension.tools.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ExtensionSummary summary{extension.id, extension.description,
                             static_cast<int>(extension.tools.size()), json::array()};
    for (const auto& tool : extension.tools)
      summary.tools.push_back(
          {{"name", qualifiedName(extension.id, tool.name)}, {"summary", tool.description}});
    result.push_back(std::move(summary));
  }
  return result;
}

std::optional<json> ExtensionManager::callTool(const std::string& name, const json& arguments) {
  std::string id, toolName;
  decltype(ExtensionEntry::client) client;
  {
    std::lock_guard guard(lock_);
    bool found = false;
    for (const auto& extension : extensions_) {
      for (const auto& tool : extension.tools) {
        if (qualifiedName(extension.id, tool.name) != name) continue;
        id = extension.id;
        toolName = tool.name;
        client = extension.client;
        found = true;
        break;
      }
      if (found) break;
    }
    if (!found) return std::nullopt;
  }
  // The call itself runs outside the lock: an extension may take its time,
  // and other calls must not wait for it.
  if (!client) return json{{"error", "extension '" + id + "' is not available"}};
  return client(toolName, arguments);
}

void ExtensionManager::setExtensions(std::vector<ExtensionEntry> extensions) {
  std::lock_guard guard(lock_);
  extensions_ = std::move(extensions);
}

}  // namespace vexa
