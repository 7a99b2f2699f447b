#include "app/tool_catalogue.h"

#include <cstdlib>

#include "base/log.h"
#include "resources/resource.h"

namespace vexa::ToolCatalogue {

const json& definitions() {
  static const json catalogue = [] {
    auto parsed = base::parseJson(resources::resource("tool_catalogue.json"));
    // The file is part of the program: a catalogue that does not read is a
    // broken build, and the server cannot answer a client without it.
    if (!parsed || !parsed->is_array()) {
      Log::error("mcp", "the embedded tool catalogue is not a JSON array");
      std::abort();
    }
    return *parsed;
  }();
  return catalogue;
}

json toolDefinition(const std::string& name, const std::string& description, const json& properties,
                    const json& required) {
  json schema{{"type", "object"}, {"properties", properties}};
  // A tool that requires nothing has no "required" key at all; clients
  // treat an empty list differently from an absent one.
  if (!required.empty()) schema["required"] = required;
  return json{{"name", name}, {"description", description}, {"inputSchema", schema}};
}

const std::set<std::string>& coreToolNames() {
  static const std::set<std::string> core{
      "session", "execute", "search_available_tools", "system", "window", "quick_commands",
      "web",     "recording", "tts", "calendar", "reminders"};
  return core;
}

bool isToolVisible(const json& definition, const tools::ToolFilter& filter) {
  auto name = definition.find("name");
  if (name == definition.end() || !name->is_string()) return true;
  const auto& text = name->get_ref<const std::string&>();
  return filter.contains(text) || coreToolNames().contains(text);
}

json toolList(const std::optional<tools::ToolFilter>& filter) {
  if (!filter) return definitions();
  json visible = json::array();
  for (const auto& definition : definitions())
    if (isToolVisible(definition, *filter)) visible.push_back(definition);
  return visible;
}

}  // namespace vexa::ToolCatalogue
