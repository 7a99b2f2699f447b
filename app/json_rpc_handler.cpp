#include <algorithm>
#include <cctype>

#include "app/json_rpc_envelope.h"
#include "app/server_instructions.h"
#include "app/tool_catalogue.h"
#include "app/tool_router.h"
#include "assist/note_embedding_engine.h"
#include "ax/session_manager.h"
#include "base/json_bounds.h"
#include "platform/chrome_family.h"
#include "tools/client_call.h"

namespace vexa {
namespace {

// A browser session does not outlive the client that drove it; a native
// application's session does.
bool isBrowserSessionId(const std::string& bundleId) {
  if (bundleId == "com.apple.Safari" || bundleId.starts_with("com.google.Chrome")) return true;
  return platform::isChromeFamily(bundleId);
}

json initializeResult() {
  return json{{"protocolVersion", "2024-11-05"},
              {"capabilities", {{"tools", {{"listChanged", true}}}}},
              {"serverInfo", {{"name", "vexa"}, {"version", "1.0.0"}}},
              {"instructions", ServerInstructions::text()}};
}

const json* stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// An id the value holds as a double goes back in the client's own spelling:
// an integer past 64 bits would otherwise come back changed. The envelope's
// first "id" member is the request's: "error" sorts before it and holds no
// "id", "result" sorts after it.
std::string withIdAsSent(std::string envelope, const json& id, const std::optional<std::string>& idText) {
  if (!idText) return envelope;
  auto written = base::writeJson(id);
  if (!written) return envelope;
  auto at = envelope.find("\"id\":" + *written);
  if (at == std::string::npos) return envelope;
  return envelope.replace(at + 5, written->size(), *idText);
}

}  // namespace

std::optional<std::string> ToolRouter::handleRequest(const std::string& body) {
  auto parsed = base::parseJson(body);
  if (!parsed) return JsonRpcEnvelope::error(nullptr, -32700, "Parse error");
  // A batch (an array) is no message of the protocol version served.
  if (!parsed->is_object()) return JsonRpcEnvelope::error(nullptr, -32600, "Invalid Request");
  const json& request = *parsed;
  const bool hasId = request.contains("id");
  json id = hasId ? request["id"] : json(nullptr);
  std::optional<std::string> idText = id.is_number_float() ? base::memberNumberText(body, "id") : std::nullopt;
  auto answer = [&]() -> std::optional<std::string> {
    const json* methodValue = stringMember(request, "method");
    if (!methodValue) {
      // The client's answer to a request of ours is taken and not answered.
      if (hasId && (request.contains("result") || request.contains("error"))) return std::nullopt;
      return JsonRpcEnvelope::error(id, -32600, "Invalid Request");
    }
    std::string method = methodValue->get<std::string>();

    if (method == "initialize") {
      auto bundleId = nativeSession_.targetAppBundleId();
      if (bundleId && isBrowserSessionId(*bundleId)) {
        nativeSession_.endSession(std::nullopt, std::nullopt);
        tips_.clearTips();
      }
      session_.resetSession();
      return JsonRpcEnvelope::result(id, initializeResult());
    }
    // Clients keep their connection alive with it; any receiver answers it.
    if (method == "ping") return JsonRpcEnvelope::result(id, json::object());
    if (method == "tools/list")
      return JsonRpcEnvelope::result(id, json{{"tools", ToolCatalogue::toolList(session_.activeToolFilter())}});
    if (method == "tools/call") {
      auto paramsIt = request.find("params");
      json params = paramsIt != request.end() && paramsIt->is_object() ? *paramsIt : json::object();
      const json* nameValue = stringMember(params, "name");
      std::string name = nameValue ? nameValue->get<std::string>() : "";
      auto argsIt = params.find("arguments");
      json arguments = argsIt != params.end() && argsIt->is_object() ? *argsIt : json::object();

      json result = callTool(name, arguments);
      tools::finishClientCall(name, arguments, result, tips_);
      return JsonRpcEnvelope::toolResult(id, result);
    }
    // A notification is never answered, whatever it names.
    if (!hasId) return std::nullopt;
    return JsonRpcEnvelope::error(id, -32601, "Method not found");
  }();
  if (!answer) return answer;
  return withIdAsSent(std::move(*answer), id, idText);
}

}  // namespace vexa
