#include <algorithm>
#include <cctype>

#include "app/app_services.h"
#include "app/tool_router.h"

namespace vexa {
namespace {

// A browser session does not outlive the client that drove it; a native
// application's session does.
bool isBrowserSessionId(const std::string& bundleId) {
  if (bundleId == "com.apple.Safari" || bundleId.starts_with("com.google.Chrome")) return true;
  std::string lower = bundleId;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("chrome") != std::string::npos || lower.find("chromium") != std::string::npos;
}

json initializeResult() {
  return json{{"protocolVersion", "2024-11-05"},
              {"capabilities", {{"tools", {{"listChanged", true}}}}},
              {"serverInfo", {{"name", "vexa"}, {"version", "1.0.0"}}},
              {"instructions", ToolRouter::instructions()}};
}

const json* stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

const std::set<std::string>& ToolRouter::coreToolNames() {
  static const std::set<std::string> core{
      "session", "execute", "search_available_tools", "system", "window", "quick_commands",
      "web",     "recording", "tts", "calendar", "reminders"};
  return core;
}

std::string ToolRouter::resultEnvelope(const json& id, const json& result) {
  return jsonText(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string ToolRouter::errorEnvelope(const json& id, int code, const std::string& message) {
  return jsonText(
      json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

json ToolRouter::toolList() {
  json catalogue = toolCatalogue();
  auto filter = activeToolFilter();
  if (!filter) return catalogue;
  json visible = json::array();
  for (const auto& definition : catalogue)
    if (isToolVisible(definition, *filter)) visible.push_back(definition);
  return visible;
}

std::string ToolRouter::wrapToolResult(const json& id, const json& result) {
  if (result.is_object()) {
    if (auto it = result.find("__mcp_result__"); it != result.end() && it->is_object())
      return resultEnvelope(id, *it);
    if (const json* image = stringMember(result, "__image__"))
      return resultEnvelope(
          id, json{{"content", json::array({{{"type", "image"}, {"data", *image}, {"mimeType", "image/png"}}})}});
    if (const json* error = stringMember(result, "error")) {
      bool onlyError = std::none_of(result.items().begin(), result.items().end(),
                                    [](const auto& entry) { return isNonErrorEntry(entry.key(), entry.value()); });
      std::string text = onlyError ? "Error: " + error->get<std::string>() : jsonText(result);
      return resultEnvelope(
          id, json{{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}});
    }
  }
  return resultEnvelope(
      id, json{{"content", json::array({{{"type", "text"}, {"text", jsonText(result)}}})}});
}

std::optional<std::string> ToolRouter::handleRequest(const std::string& body) {
  auto parsed = base::parseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& request = *parsed;
  json id = request.contains("id") ? request["id"] : json(nullptr);
  const json* methodValue = stringMember(request, "method");
  std::string method = methodValue ? methodValue->get<std::string>() : "";

  if (method == "initialize") {
    AppServices services = appServices();
    auto bundleId = services.targetAppBundleId ? services.targetAppBundleId() : std::nullopt;
    if (bundleId && isBrowserSessionId(*bundleId)) {
      if (services.endSession) services.endSession();
      if (services.clearTips) services.clearTips();
    }
    resetSession();
    return resultEnvelope(id, initializeResult());
  }
  if (method == "notifications/initialized") return std::nullopt;
  if (method == "tools/list") return resultEnvelope(id, json{{"tools", toolList()}});
  if (method == "tools/call") {
    auto paramsIt = request.find("params");
    json params = paramsIt != request.end() && paramsIt->is_object() ? *paramsIt : json::object();
    const json* nameValue = stringMember(params, "name");
    std::string name = nameValue ? nameValue->get<std::string>() : "";
    auto argsIt = params.find("arguments");
    json arguments = argsIt != params.end() && argsIt->is_object() ? *argsIt : json::object();

    json result = callTool(name, arguments);

    if (name == "quick_commands") {
      const json* app = stringMember(arguments, "app");
      if (app && !app->get_ref<const std::string&>().empty() && result.is_object()) {
        if (auto attach = appServices().attachRelevantTips)
          attach(result, name, arguments, app->get<std::string>());
      }
    }
    return wrapToolResult(id, result);
  }
  return errorEnvelope(id, -32601, "Method not found");
}

}  // namespace vexa
