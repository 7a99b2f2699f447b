/*
 * Keeps the set of extensions and routes each tool call to the client its tool came from.
 * startAll() reads the manifests, starts a client for each enabled one and fills three maps
 * guarded by lock_: manifests and clients by extension id, tools by qualified name.
 * setExtensions() fills the same maps from given entries without launching a process. Slow work,
 * such as starting a client or calling a tool, runs outside the lock.
 */
#include "extensions/extension_manager.h"

#include <algorithm>
#include <set>

#include "base/log.h"
#include "base/paths.h"

namespace vexa {

ExtensionManager& ExtensionManager::shared() {
  // Never deleted, so no destructor runs at exit while another thread may still be using the
  // manager.
  static ExtensionManager* manager = new ExtensionManager();
  return *manager;
}

std::string ExtensionManager::qualifiedName(const std::string& extensionId,
                                            const std::string& toolName) {
  return "ext." + extensionId + "." + toolName;
}

const std::filesystem::path& ExtensionManager::configPath() {
  static const std::filesystem::path path = base::homeDir() / ".vexa" / "extensions.json";
  return path;
}

void ExtensionManager::startAll() { startAll(configPath(), ExtensionClient::Timeouts{}); }

void ExtensionManager::startAll(const std::filesystem::path& config,
                                ExtensionClient::Timeouts timeouts) {
  std::vector<ExtensionManifest> manifests;
  std::set<std::string> seen;
  for (auto& manifest : loadManifests(config)) {
    // The first manifest with an id wins, and a disabled one claims its id too, as enabled is
    // checked later.
    if (!seen.insert(manifest.id).second) {
      Log::error("extension", "Skipping " + manifest.id + ": duplicate id");
      continue;
    }
    manifests.push_back(std::move(manifest));
  }
  {
    std::lock_guard guard(lock_);
    manifests_.clear();
    for (const auto& manifest : manifests) manifests_[manifest.id] = manifest;
  }
  // Each start() may take many seconds. The lock is taken per extension afterwards, so other
  // threads can already use the tools mounted so far.
  for (const auto& manifest : manifests) {
    if (!manifest.enabled) continue;
    if (manifest.cwd && !manifest.cwd->empty()) {
      std::error_code ec;
      if (!std::filesystem::exists(*manifest.cwd, ec)) {
        Log::error("extension", "Skipping " + manifest.id + ": cwd does not exist: " + *manifest.cwd);
        continue;
      }
    }
    auto client = ExtensionClient::create(manifest, timeouts);
    auto tools = client->start();
    std::lock_guard guard(lock_);
    // The lambda's shared pointer keeps the client alive after this turn of the loop. It is stored
    // even if start() returned no tools.
    clients_[manifest.id] = [client](const std::string& tool, const json& arguments) {
      return client->callTool(tool, arguments);
    };
    for (auto& tool : tools) tools_[tool.qualifiedName] = std::move(tool);
  }
}

std::vector<ImportedTool> ExtensionManager::importedTools() {
  std::vector<ImportedTool> result;
  {
    std::lock_guard guard(lock_);
    for (const auto& [name, tool] : tools_) result.push_back(tool);
  }
  // The map already orders by qualified name, byte by byte, which is code
  // point order for UTF-8.
  return result;
}

std::vector<ExtensionSummary> ExtensionManager::summaries() {
  std::vector<ExtensionManifest> manifests;
  std::vector<ImportedTool> tools;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, manifest] : manifests_)
      if (manifest.enabled) manifests.push_back(manifest);
    for (const auto& [name, tool] : tools_) tools.push_back(tool);
  }
  // Sorted once for all extensions; the loop below picks out each one's tools and keeps this
  // order.
  std::stable_sort(tools.begin(), tools.end(),
                   [](const auto& a, const auto& b) { return a.upstreamName < b.upstreamName; });
  std::vector<ExtensionSummary> result;
  for (const auto& manifest : manifests) {
    // An enabled extension that did not start is still listed, with a count of 0.
    ExtensionSummary summary{manifest.id, manifest.description, 0, json::array()};
    for (const auto& tool : tools) {
      if (tool.extensionId != manifest.id) continue;
      summary.tools.push_back({{"name", tool.qualifiedName}, {"summary", tool.description}});
      ++summary.toolCount;
    }
    result.push_back(std::move(summary));
  }
  return result;
}

// nullopt means that no tool has this name; a failure of the extension comes back as an error
// object.
std::optional<json> ExtensionManager::callTool(const std::string& name, const json& arguments) {
  std::string id, upstreamName;
  ToolCall client;
  {
    std::lock_guard guard(lock_);
    auto tool = tools_.find(name);
    if (tool == tools_.end()) return std::nullopt;
    id = tool->second.extensionId;
    upstreamName = tool->second.upstreamName;
    // A copy, so the call stays valid if setExtensions() clears the map meanwhile.
    if (auto found = clients_.find(id); found != clients_.end()) client = found->second;
  }
  // The call itself runs outside the lock: an extension may take its time,
  // and other calls must not wait for it.
  if (!client) return json{{"error", "extension '" + id + "' is not available"}};
  return client(upstreamName, arguments);
}

// Replaces all three maps under one lock, so no reader sees a mix of old and new. An entry without
// a client keeps its tools listed, and callTool() answers that the extension is not available.
void ExtensionManager::setExtensions(std::vector<ExtensionEntry> extensions) {
  std::lock_guard guard(lock_);
  manifests_.clear();
  clients_.clear();
  tools_.clear();
  for (auto& extension : extensions) {
    ExtensionManifest manifest;
    manifest.id = extension.id;
    manifest.description = extension.description;
    manifests_[extension.id] = manifest;
    if (extension.client) clients_[extension.id] = std::move(extension.client);
    for (const auto& tool : extension.tools) {
      ImportedTool imported{extension.id, extension.description, tool.name,
                            qualifiedName(extension.id, tool.name), tool.description,
                            json{{"type", "object"}, {"properties", json::object()}}, false};
      tools_[imported.qualifiedName] = std::move(imported);
    }
  }
}

}  // namespace vexa
