#include "app/tool_catalogue_definitions.h"
#include "app/tool_router.h"

namespace vexa {

namespace catalogue {

json prop(const char* type) { return json{{"type", type}}; }

json prop(const char* type, const char* description) {
  return json{{"type", type}, {"description", description}};
}

json stringArrayProp(const char* description) {
  return json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

json untypedProp(const char* description) { return json{{"description", description}}; }

}  // namespace catalogue

json ToolRouter::toolCatalogue() {
  using namespace catalogue;
  return json::array({
      sessionDefinition(),
      systemDefinition(),
      windowDefinition(),
      webDefinition(),
      searchAvailableToolsDefinition(),
      researchDefinition(),
      recordingDefinition(),
      ttsDefinition(),
      quickCommandsDefinition(),
      calendarDefinition(),
      remindersDefinition(),
      executeDefinition(),
      codeDefinition(),
  });
}

json ToolRouter::toolDefinition(const std::string& name, const std::string& description,
                                const json& properties, const json& required) {
  json schema{{"type", "object"}, {"properties", properties}};
  // A tool that requires nothing has no "required" key at all; clients
  // treat an empty list differently from an absent one.
  if (!required.empty()) schema["required"] = required;
  return json{{"name", name}, {"description", description}, {"inputSchema", schema}};
}

bool ToolRouter::isToolVisible(const json& definition, const ToolFilter& filter) {
  auto name = definition.find("name");
  if (name == definition.end() || !name->is_string()) return true;
  const auto& text = name->get_ref<const std::string&>();
  return filter.contains(text) || coreToolNames().contains(text);
}

}  // namespace vexa
