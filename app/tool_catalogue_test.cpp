/*
 * Pins down the catalogue's public behaviour: the order of the tools, which ones a filter reveals,
 * and how a definition's input schema is shaped. The filter tests run the real definitions through
 * isToolVisible and compare whole name lists, so a moved, added or renamed tool fails them as well
 * as a wrong visibility rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tool_catalogue.h"

namespace {

using vexa::json;
using vexa::tools::ToolFilter;
namespace ToolCatalogue = vexa::ToolCatalogue;

// Keeps catalogue order, so comparing its result checks position as well as presence.
std::vector<std::string> visibleNames(const ToolFilter& filter) {
  std::vector<std::string> names;
  // Reading `name` relies on every catalogue entry having a text name; a number there would make
  // the conversion to string throw.
  for (const auto& definition : ToolCatalogue::definitions())
    if (ToolCatalogue::isToolVisible(definition, filter)) names.push_back(definition["name"]);
  return names;
}

TEST(ToolCatalogue, ListsThirteenToolsInFixedOrder) {
  std::vector<std::string> names;
  for (const auto& definition : ToolCatalogue::definitions()) names.push_back(definition["name"]);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "session", "system", "window", "web", "search_available_tools", "research",
                "recording", "tts", "quick_commands", "calendar", "reminders", "execute", "code"}));
}

// The eleven core tools stay visible whatever the filter holds; only `research` and `code` have to
// be named.
TEST(ToolCatalogue, FilterHidesOnlyToolsOutsideTheCoreSet) {
  const std::vector<std::string> core{
      "session",   "system", "window",         "web",      "search_available_tools",
      "recording", "tts",    "quick_commands", "calendar", "reminders",
      "execute"};
  struct Case {
    const char* name;
    ToolFilter filter;
    std::vector<std::string> expected;
  };
  // Inserts into a copy of `core`, one after another, so each position refers to the list as
  // already extended. `code` goes to 11 when alone, but to 12 once `research` has been inserted at
  // 5. A position beyond the current size would be invalid.
  auto with = [&](std::vector<std::pair<size_t, std::string>> inserts) {
    auto names = core;
    for (auto& [at, name] : inserts) names.insert(names.begin() + at, name);
    return names;
  };
  // Naming `calendar` adds nothing because it is already core, and `Code` reveals nothing because
  // matching is case-sensitive.
  const Case cases[] = {
      {"empty filter", {}, core},
      {"code and calendar", {"code", "calendar"}, with({{11, "code"}})},
      {"research", {"research"}, with({{5, "research"}})},
      {"both optional tools", {"research", "code"}, with({{5, "research"}, {12, "code"}})},
      {"names the catalogue lacks", {"nonexistent", "ext.x.y", "Code"}, core},
  };
  // The case label is printed on failure, since all rows share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(visibleNames(c.filter), c.expected) << c.name;
}

// With no usable name there is nothing to look up in the filter, so an absent name and a numeric
// one both count as visible, even under an empty filter.
TEST(ToolCatalogue, DefinitionWithoutTextNameIsAlwaysVisible) {
  EXPECT_TRUE(ToolCatalogue::isToolVisible(json{{"description", "x"}}, {}));
  EXPECT_TRUE(ToolCatalogue::isToolVisible(json{{"name", 7}}, {}));
}

// An empty list must drop the `required` key altogether instead of leaving an empty array, while
// the schema keeps its object type. A tool with no mandatory argument, such as `execute`, passes
// such a list.
TEST(ToolCatalogue, EmptyRequiredListLeavesNoRequiredKey) {
  auto definition = ToolCatalogue::toolDefinition("t", "d", json::object(), json::array());
  EXPECT_FALSE(definition["inputSchema"].contains("required"));
  EXPECT_EQ(definition["inputSchema"]["type"], "object");
}

}  // namespace
