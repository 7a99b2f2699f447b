/*
 * Checks the container classifier against a table of nodes and the code-identifier test against a
 * few strings. The nodes go through one shared counter table in the order listed, as in a scan, so
 * an expected id can depend on the rows before it. Adding, removing or moving a row may therefore
 * change the numbers that later rows expect.
 */
#include <gtest/gtest.h>

#include "ax/ax_scanner.h"

namespace vexa {
namespace {

// Takes the arguments in the order the classifier prefers them as labels: title, description,
// identifier. The remaining attributes keep their defaults.
NodeAttributes node(std::string role, std::string subrole, std::string title, std::string description = "",
                    std::string identifier = "") {
  NodeAttributes a;
  a.role = std::move(role);
  a.subrole = std::move(subrole);
  a.title = std::move(title);
  a.description = std::move(description);
  a.identifier = std::move(identifier);
  return a;
}

TEST(ContainerClassificationTest, KindLabelAndUniqueIdsWithinOneScan) {
  struct Case {
    const char* name;
    NodeAttributes node;
    std::optional<std::string> id, label, kind;  // none: no container
  };
  // The numbered ids show the shared counts: "eBook" is dropped as code and takes "table", so the
  // dropped main_nav_list becomes table_2. The split group's identifier mainSplitView first
  // qualifies it as labelled and is then discarded, which leaves the kind "panel" as both id and
  // label. AXLandmarkMainContent is no listed landmark; that node is a container because of its
  // AXList role.
  const Case cases[] = {
      {"navigation landmark", node("AXGroup", "AXLandmarkNavigation", "", "Primary"), "primary", "Primary",
       "navigation"},
      {"unlabelled navigation", node("AXGroup", "AXLandmarkNavigation", ""), "navigation", "navigation",
       "navigation"},
      {"unlabelled list", node("AXList", "", ""), "list", "list", "list"},
      {"second unlabelled list", node("AXList", "", ""), "list_2", "list", "list"},
      {"bare toolbar is no container", node("AXToolbar", "", ""), {}, {}, {}},
      {"titled toolbar", node("AXToolbar", "", "Formatting"), "formatting", "Formatting", "toolbar"},
      {"outline", node("AXOutline", "", "", "Sidebar"), "sidebar", "Sidebar", "sidebar"},
      {"second outline", node("AXOutline", "", "", "Sidebar"), "sidebar_2", "Sidebar", "sidebar"},
      {"code-like identifier", node("AXSplitGroup", "", "", "", "mainSplitView"), "panel", "panel", "panel"},
      {"form", node("AXForm", "", "Sign In"), "sign_in", "Sign In", "form"},
      {"region landmark", node("AXGroup", "AXLandmarkRegion", "Search results"), "search_results",
       "Search results", "region"},
      {"camel-case label dropped", node("AXTable", "", "eBook"), "table", "table", "table"},
      {"two-part snake label kept", node("AXTable", "", "main_nav"), "main_nav", "main_nav", "table"},
      {"three-part snake label dropped", node("AXTable", "", "main_nav_list"), "table_2", "table", "table"},
      {"one-character label", node("AXArticle", "", "A"), "a", "A", "article"},
      {"subrole word beats role", node("AXList", "AXLandmarkMainContent", ""), "main", "main", "main"},
      {"plain group", node("AXGroup", "", "Anything"), {}, {}, {}},
      {"secret label masked", node("AXForm", "", "ghp_" + std::string(36, 'G')), "redacted_github_token",
       "[REDACTED:github_token]", "form"},
  };
  NameCounts counts;
  for (auto& c : cases) {
    auto container = AXScanner::classifyContainer(c.node, counts);
    // Stops the test on a mismatch, because the checks below dereference both optionals.
    ASSERT_EQ(container.has_value(), c.id.has_value()) << c.name;
    if (!container) continue;
    EXPECT_EQ(container->id, *c.id) << c.name;
    EXPECT_EQ(container->label, *c.label) << c.name;
    EXPECT_EQ(container->role, *c.kind) << c.name;
    // The classifier leaves the tool count and the description at their defaults.
    EXPECT_EQ(container->toolCount, 0) << c.name;
    EXPECT_EQ(container->description, "") << c.name;
  }
}

TEST(ContainerClassificationTest, CodeIdentifiers) {
  // A single letter is too short to be code, and main_nav has one underscore where the pattern
  // asks for two.
  const std::pair<const char*, bool> cases[] = {
      {"a", false}, {"eBook", true}, {"main_nav", false}, {"main_nav_list", true}, {"Main Nav", false},
  };
  for (auto& [text, code] : cases) EXPECT_EQ(AXScanner::looksLikeCodeIdentifier(text), code) << text;
}

}  // namespace
}  // namespace vexa
