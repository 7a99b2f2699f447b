#include "app/tool_router.h"

// Placeholder until the catalogue lands.
namespace vexa {

json ToolRouter::toolCatalogue() { return json::array(); }

json ToolRouter::toolDefinition(const std::string& name, const std::string& description,
                                const json& properties, const json& required) {
  json schema{{"type", "object"}, {"properties", properties}};
  if (!required.empty()) schema["required"] = required;
  return json{{"name", name}, {"description", description}, {"inputSchema", schema}};
}

bool ToolRouter::isToolVisible(const json&, const ToolFilter&) { return true; }

std::string ToolRouter::instructions() { return ""; }

std::optional<json> ToolRouter::suggestedToolsHint(const json&) { return std::nullopt; }

}  // namespace vexa
