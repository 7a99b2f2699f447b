#pragma once
// The tools "tools/list" answers: thirteen definitions in a fixed order, read
// from resources/tool_catalogue.json, and which of them a tool filter keeps.
#include <optional>
#include <set>
#include <string>

#include "base/json.h"
#include "tools/router_session.h"

namespace vexa::ToolCatalogue {

// The definitions in catalogue order.
const json& definitions();

// One definition: {"name", "description", "inputSchema": {"type": "object",
// "properties", "required" when not empty}}.
json toolDefinition(const std::string& name, const std::string& description, const json& properties,
                    const json& required);

// Listed under every tool filter.
const std::set<std::string>& coreToolNames();

// Whether "tools/list" keeps the definition while the filter is active.
bool isToolVisible(const json& definition, const tools::ToolFilter& filter);

// What "tools/list" answers: every definition, or those the filter keeps.
json toolList(const std::optional<tools::ToolFilter>& filter);

}  // namespace vexa::ToolCatalogue
