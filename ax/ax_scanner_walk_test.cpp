#include <gtest/gtest.h>

#include "ax/ax_scanner.h"
#include "ax/ax_test_support.h"
#include "base/test_paths.h"

namespace vexa {
namespace {

using platform::fake::FakeAccessibility;
using platform::fake::FakeNode;
using testing::FakeTree;
using testing::LogCapture;
using testing::toolNames;

json app(pid_t pid, json window) {
  return {{"apps", {{{"pid", pid}, {"tree", {{"role", "AXApplication"}, {"children", json::array({window})}}}}}}};
}

// A chain of plain groups `depth` deep under the window, ending in `leaf`.
json nested(int depth, json leaf) {
  for (int i = 0; i < depth - 1; ++i) leaf = {{"role", "AXGroup"}, {"children", json::array({leaf})}};
  return leaf;
}

TEST(AXScannerWalkTest, WindowChoiceAndTitles) {
  struct Case {
    const char* name;
    json fixture;
    std::string windowTitle;
    std::string summary;
  };
  const Case cases[] = {
      {"no window", app(1, {{"role", "AXGroup"}}), "(no windows)", "No windows found"},
      {"untitled window", app(1, {{"role", "AXWindow"}}), "(untitled)", "Window '(untitled)'"},
      {"empty title", app(1, {{"role", "AXWindow"}, {"title", ""}}), "", "Window ''"},
  };
  for (auto& c : cases) {
    FakeTree tree(c.fixture);
    auto scan = AXScanner(1).scan();
    EXPECT_EQ(scan.windowTitle, c.windowTitle) << c.name;
    EXPECT_EQ(scan.hierarchySummary, c.summary) << c.name;
    EXPECT_EQ(scan.focusedElement, std::nullopt) << c.name;
    EXPECT_TRUE(scan.elements.empty()) << c.name;
  }
}

TEST(AXScannerWalkTest, FocusedElementUsesTitleElseDescription) {
  FakeTree tree(json::parse(R"({"apps": [{"pid": 1, "tree": {"role": "AXApplication",
    "links": {"AXFocusedUIElement": "f"}, "children": [{"role": "AXWindow", "title": "W", "children": [
      {"id": "f", "role": "AXTextField", "description": "Search"}]}]}}]})"));
  EXPECT_EQ(AXScanner(1).scan().focusedElement, "AXTextField: Search");
  tree.fake->node("f")->attributes["AXTitle"] = std::string("");
  EXPECT_EQ(AXScanner(1).scan().focusedElement, "AXTextField: ");
}

TEST(AXScannerWalkTest, WebAreaIsWalkedAfterTheWindowControls) {
  LogCapture log;
  FakeTree tree(FakeAccessibility::fromFixture(vexa::testing::testDataDir() + "/web_window.json"));
  auto scan = AXScanner(202).scan();
  EXPECT_EQ(toolNames(scan), (std::vector<std::string>{"click_reload", "click_status", "click_home", "click_guide",
                                                        "fill_search_docs"}));
  EXPECT_NE(log.text().find("Found AXWebArea at depth 3"), std::string::npos);
  EXPECT_NE(log.text().find("Scan complete: "), std::string::npos);
  EXPECT_EQ(scan.hierarchySummary,
            "Window 'Docs — Browser' > Toolbar 'Navigation' > Group 'Content pane' > WebArea > "
            "WebArea 'Docs home page with a long tit' > Link 'Home' > Link 'Guide'");
  ASSERT_EQ(scan.containers.size(), 2u);
  EXPECT_EQ(scan.containers[0].id, "navigation");
  EXPECT_EQ(scan.containers[1].id, "site");
  EXPECT_EQ(scan.containers[1].description, "Site: Home, Guide");

  auto web = AXScanner(202).scanWebOnly();
  EXPECT_EQ(toolNames(web), (std::vector<std::string>{"click_home", "click_guide", "fill_search_docs"}));
  EXPECT_EQ(web.focusedElement, std::nullopt);
}

TEST(AXScannerWalkTest, ScrollAreasHoldWebAreasDeepOnly) {
  json web = {{"role", "AXWebArea"}, {"children", {{{"role", "AXLink"}, {"title", "Inside"}}}}};
  json scroll = {{"role", "AXScrollArea"}, {"children", json::array({web})}};
  struct Case {
    int scrollDepth;
    std::string logged;
  };
  for (auto& c : {Case{6, "Found AXWebArea inside AXScrollArea at depth 7"}, Case{4, "Found AXWebArea at depth 5"}}) {
    LogCapture log;
    FakeTree tree(app(1, {{"role", "AXWindow"}, {"title", "W"}, {"children", {nested(c.scrollDepth, scroll)}}}));
    auto scan = AXScanner(1).scan();
    EXPECT_EQ(toolNames(scan), std::vector<std::string>{"click_inside"}) << c.scrollDepth;
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.scrollDepth;
  }

  FakeTree tree(app(1, {{"role", "AXWindow"}, {"children", {nested(3, {{"role", "AXGroup"}})}}}));
  auto native = AXScanner(1).scanWebOnly();
  EXPECT_TRUE(native.elements.empty());
  EXPECT_EQ(native.hierarchySummary, "Window '(untitled)'");
}

TEST(AXScannerWalkTest, ElementCapNodeBudgetAndDeadline) {
  // 310 buttons, then a web area: the cap stops the window walk first.
  json buttons = json::array();
  for (int i = 0; i < 310; ++i) buttons.push_back({{"role", "AXButton"}, {"title", "B" + std::to_string(i)}});
  buttons.push_back({{"role", "AXWebArea"}, {"children", {{{"role", "AXLink"}, {"title", "Late"}}}}});
  {
    FakeTree tree(app(1, {{"role", "AXWindow"}, {"children", buttons}}));
    auto scan = AXScanner(1).scan();
    EXPECT_EQ(scan.elements.size(), 300u);
    EXPECT_EQ(scan.elements.back().toolName, "click_b299");
  }
  // A web area found early is still walked without cap.
  {
    json early = buttons;
    early.insert(early.begin(), early.back());
    early.erase(early.end() - 1);
    FakeTree tree(app(1, {{"role", "AXWindow"}, {"children", early}}));
    auto scan = AXScanner(1).scan();
    EXPECT_EQ(scan.elements.back().toolName, "click_late");
  }
  // 2100 plain nodes use up the budget; the web area's first node is counted and refused.
  {
    json many = json::array();
    many.push_back({{"role", "AXWebArea"}, {"children", {{{"role", "AXLink"}, {"title", "Starved"}}}}});
    for (int i = 0; i < 2100; ++i) many.push_back({{"role", "AXGroup"}});
    FakeTree tree(app(1, {{"role", "AXWindow"}, {"children", many}}));
    AXScanner scanner(1);
    auto scan = scanner.scan();
    EXPECT_TRUE(scan.elements.empty());
    // Refused nodes still count: the window, its 2101 children and the web area.
    EXPECT_EQ(scanner.nodesVisited(), 2103);
  }
  // Ten seconds after the start no node is entered.
  {
    FakeTree tree(app(1, {{"role", "AXWindow"}, {"children", buttons}}));
    auto now = std::chrono::steady_clock::time_point{};
    tree.fake->setReadHook([&] { now += std::chrono::milliseconds(100); });
    AXScanner scanner(1, [&] { return now; });
    auto scan = scanner.scan();
    EXPECT_GT(scan.elements.size(), 0u);
    EXPECT_LT(scan.elements.size(), 20u);
  }
}

TEST(AXScannerWalkTest, ContainerSummaries) {
  json sidebar = {{"role", "AXOutline"}, {"title", "Sidebar"}, {"children", json::array()}};
  json list = {{"role", "AXList"}, {"children", json::array()}};
  for (int i = 1; i <= 6; ++i) {
    sidebar["children"].push_back({{"role", "AXButton"}, {"title", "S" + std::to_string(i)}});
    list["children"].push_back({{"role", "AXButton"}, {"title", "L" + std::to_string(i)}});
  }
  json four = {{"role", "AXTable"}, {"title", "table"}, {"children", json::array()}};
  for (int i = 1; i <= 4; ++i) four["children"].push_back({{"role", "AXButton"}, {"title", "T" + std::to_string(i)}});
  json wrapper = {{"role", "AXForm"}, {"title", "Outer"}, {"children", {{{"role", "AXList"}, {"title", "Inner"},
      {"children", {{{"role", "AXButton"}, {"title", "Deep"}}}}}}}};
  FakeTree tree(app(1, {{"role", "AXWindow"}, {"children", {list, sidebar, four, wrapper}}}));
  auto scan = AXScanner(1).scan();
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& c : scan.containers) got.push_back({c.id, c.description});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"inner", "Inner: Deep"},
                     {"list", "L1, L2, L3, L4, ... (+2 more)"},
                     {"sidebar", "Sidebar: S1, S2, S3, S4, ..."},
                     {"table", "T1, T2, T3, T4"},
                 }));
}

// The description is read only where the title gives no label; a title
// that looks generated gives none, so the description still names the node.
TEST(AXScannerWalkTest, DescriptionIsReadWhereTheTitleGivesNoLabel) {
  struct Case {
    const char* name;
    json node;
    std::vector<std::string> tools;
    int descriptionReads;
  };
  const Case cases[] = {
      {"titled", {{"id", "n"}, {"role", "AXButton"}, {"title", "Save"}, {"description", "Stores it"}},
       {"click_save"}, 0},
      {"untitled", {{"id", "n"}, {"role", "AXButton"}, {"description", "Close"}}, {"click_close"}, 1},
      {"generated title", {{"id", "n"}, {"role", "AXButton"}, {"title", "_NS:12"}, {"description", "Open"}},
       {"click_open"}, 1},
  };
  for (const auto& c : cases) {
    FakeTree tree(app(1, {{"role", "AXWindow"}, {"children", json::array({c.node})}}));
    EXPECT_EQ(toolNames(AXScanner(1).scan()), c.tools) << c.name;
    EXPECT_EQ(tree.fake->count("n", "read AXDescription"), c.descriptionReads) << c.name;
  }
}

TEST(AXScannerTest, ScansAWindowWithoutEverReadingAPasswordField) {
  FakeTree tree(FakeAccessibility::fromFixture(vexa::testing::testDataDir() + "/sign_in_window.json"));
  auto scan = AXScanner(101).scan();

  EXPECT_EQ(scan.windowTitle, "Sign In");
  EXPECT_EQ(scan.focusedElement, "AXTextField: User");
  EXPECT_EQ(toolNames(scan), (std::vector<std::string>{"click_back", "click_help", "fill_user", "fill_password",
                                                        "toggle_remember_me", "click_sign_in"}));
  EXPECT_FALSE(scan.elements[1].enabled);
  EXPECT_EQ(scan.elements[3].value, std::nullopt);
  EXPECT_EQ(scan.elements[3].description, "Fill 'Password' text field. Current value: ''");
  EXPECT_EQ(tree.fake->count("password", "read AXValue"), 0);
  EXPECT_EQ(scan.hierarchySummary, "Window 'Sign In' > Toolbar 'Main Toolbar'");
  ASSERT_EQ(scan.containers.size(), 2u);
  EXPECT_EQ(scan.containers[0].id, "main_toolbar");
  EXPECT_EQ(scan.containers[0].description, "Main Toolbar: Back, Help");
  EXPECT_EQ(scan.containers[1].id, "sign_in");
  EXPECT_EQ(scan.containers[1].toolCount, 4);
}

}  // namespace
}  // namespace vexa
