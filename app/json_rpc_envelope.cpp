/*
 * Builds JSON-RPC 2.0 answers as text. toolResult picks the shape of a tool's answer by its
 * members and hands it to result, which, like error, wraps its content with the id; jsonText
 * writes it out and falls back to a fixed text when writing fails.
 */
#include "app/json_rpc_envelope.h"

#include <algorithm>

#include "tools/result_rules.h"

namespace vexa::JsonRpcEnvelope {
namespace {

const json* stringMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

std::string jsonText(const json& value) {
  if (auto text = base::writeJson(value)) return *text;
  return R"({"error":"json serialization failed"})";
}

std::string result(const json& id, const json& result) {
  return jsonText(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string error(const json& id, int code, const std::string& message) {
  return jsonText(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

std::string toolResult(const json& id, const json& toolResult) {
  // The order decides: a ready __mcp_result__ object goes out unchanged ahead of an image, and an
  // image ahead of an error. A member of another type counts as absent.
  if (toolResult.is_object()) {
    if (auto it = toolResult.find("__mcp_result__"); it != toolResult.end() && it->is_object())
      return result(id, *it);
    if (const json* image = stringMember(toolResult, "__image__"))
      return result(
          id, json{{"content", json::array({{{"type", "image"}, {"data", *image}, {"mimeType", "image/png"}}})}});
    if (const json* message = stringMember(toolResult, "error")) {
      bool onlyError = std::none_of(toolResult.items().begin(), toolResult.items().end(), [](const auto& entry) {
        return tools::isNonErrorEntry(entry.key(), entry.value());
      });
      // With nothing else to tell, {"error":"no tab"} becomes "Error: no tab"; otherwise the whole
      // object is sent, so its other fields are kept.
      std::string text = onlyError ? "Error: " + message->get<std::string>() : jsonText(toolResult);
      return result(id, json{{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}});
    }
  }
  return result(id, json{{"content", json::array({{{"type", "text"}, {"text", jsonText(toolResult)}}})}});
}

}  // namespace vexa::JsonRpcEnvelope
