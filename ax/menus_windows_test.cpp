/*
 * Checks menus, window frames and the wording of script errors against fake backends. The fixture
 * loads an accessibility tree from menu_app.json, and the expected titles and node names depend on
 * that data. Presses and attribute writes are observed through the tree's log, pauses through the
 * fake poster. Because the log grows during a test, pressed() empties it between steps. The error
 * wording test is a pure table and needs no fixture.
 */
#include <gtest/gtest.h>

#include "ax/applescript_error_map.h"
#include "ax/ax_action_performer.h"
#include "ax/ax_test_support.h"
#include "base/test_paths.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_workspace.h"

namespace vexa {
namespace {

using platform::ActivationPolicy;
using platform::fake::FakeAccessibility;
using testing::FakeTree;

// Process 707 is a complete application, while 808 runs without a name. Tests use 999 for a
// process that is not running at all.
class MenusWindowsTest : public ::testing::Test {
 protected:
  MenusWindowsTest() {
    workspace->addRunning({707, "Writer", "org.example.Writer", ActivationPolicy::regular, {}});
    workspace->addRunning({808, {}, {}, ActivationPolicy::regular, {}});
  }

  // Returns node names from the fixture data, not menu titles. Reading empties the whole log, so
  // each call reports only the presses since the last one.
  std::vector<std::string> pressed() {
    std::vector<std::string> out;
    for (auto& e : tree.fake->log())
      if (e.what == "perform AXPress") out.push_back(e.node);
    tree.fake->clearLog();
    return out;
  }

  FakeTree tree{FakeAccessibility::fromFixture(vexa::testing::testDataDir() + "/menu_app.json")};
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  std::shared_ptr<platform::fake::FakeEventPoster> poster = std::make_shared<platform::fake::FakeEventPoster>();
  // Must stay below the shared pointers: members are initialised in declaration order, and these
  // initialisers read them.
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  platform::ScopedBackend<platform::EventPoster> posterBackend{poster};
};

TEST_F(MenusWindowsTest, Listing) {
  EXPECT_EQ(AXActionPerformer::listMenus(707, {}), json::parse(R"([
    {"menu": "File", "items": ["New", "Export as PDF…", "Export…"]},
    {"menu": "View", "items": ["Sort By", "Stuck"]}])"));
  // The label repeats the caller's spelling, while the entries come from the matched menu.
  EXPECT_EQ(AXActionPerformer::listMenus(707, {"view", "sort by"}),
            json::parse(R"([{"menu": "view → sort by", "items": ["Name", "Date"]}])"));
  // A plain command is found and gives a row without entries, whereas the unmatched "Help" below
  // gives no row at all.
  EXPECT_EQ(AXActionPerformer::listMenus(707, {"File", "New"}), json::parse(R"([{"menu": "File → New", "items": []}])"));
  EXPECT_EQ(AXActionPerformer::listMenus(707, {"Help"}), json::array());
  EXPECT_EQ(AXActionPerformer::listMenus(808, {}), json::array());
}

TEST_F(MenusWindowsTest, ForgivingMatches) {
  // Two steps are needed: the first child of the bar item is its menu, and that menu's children
  // are the entries.
  auto file = AXScanner::children(AXScanner::children(tree.fake->element("file")).front());
  auto matched = [&](const std::string& name) {
    auto m = AXActionPerformer::matchMenuChild(file, name);
    // The marker keeps a null match distinct from a match whose title is empty.
    return m ? AXScanner::stringAttribute(m, "AXTitle").value_or("") : "(none)";
  };
  EXPECT_EQ(matched("export"), "Export…");             // equal beats an earlier partial
  EXPECT_EQ(matched("EXPORT AS"), "Export as PDF…");   // partial
  EXPECT_EQ(matched("New document"), "New");           // the name contains a whole title
  EXPECT_EQ(matched("Éxport..."), "Export…");          // accents and ellipses fold away
  EXPECT_EQ(matched(""), "(none)");
  // Neither "print" nor any title in this menu contains the other.
  EXPECT_EQ(matched("Print"), "(none)");
}

TEST_F(MenusWindowsTest, ClickAndHoverPressAlongThePath) {
  workspace->setFrontmost(707);
  EXPECT_EQ(AXActionPerformer::clickMenu(707, {"file", "export"}), std::nullopt);
  EXPECT_EQ(pressed(), (std::vector<std::string>{"file", "export"}));
  EXPECT_TRUE(poster->takePauses().empty());  // already in front

  workspace->setFrontmost(std::nullopt);
  // "Sort" reaches "Sort By" as a partial match, and "name" equals "Name" once case is folded. The
  // last press is logged as by_name because the log holds node names.
  EXPECT_EQ(AXActionPerformer::clickMenu(707, {"View", "Sort", "name"}), std::nullopt);
  EXPECT_EQ(pressed(), (std::vector<std::string>{"view", "sort", "by_name"}));
  // One pause belongs to the activation; the three presses add none.
  EXPECT_EQ(poster->takePauses(), std::vector<double>{0.08});

  // The checks run in this order: path length, running process, then its name. The later cases
  // therefore pass two elements to get beyond the first check.
  EXPECT_EQ(AXActionPerformer::clickMenu(707, {"File"}), "menu path needs at least 2 items (menu bar item + menu item)");
  EXPECT_EQ(AXActionPerformer::clickMenu(999, {"File", "New"}), "can't find running app for PID 999");
  EXPECT_EQ(AXActionPerformer::clickMenu(808, {"File", "New"}), "can't find process name for PID 808");
  EXPECT_EQ(AXActionPerformer::clickMenu(707, {"File", "Print"}),
            "menu click failed: Object not found: Can't get menu item \"Print\". The expected UI element may be "
            "missing or the app is in an unexpected state. (code -1728)");
  // The code is the one AXPress returned, unlike the fixed -1728 for a missing item.
  EXPECT_EQ(AXActionPerformer::clickMenu(707, {"View", "Stuck"}),
            "menu click failed: AXPress on \"Stuck\" failed (code -25204)");
  // Both failures above pressed their bar item first, so the log is drained before the hover
  // checks.
  pressed();

  EXPECT_EQ(AXActionPerformer::hoverMenu(707, {}), "empty menu path");
  EXPECT_EQ(AXActionPerformer::hoverMenu(707, {"View"}), std::nullopt);
  EXPECT_EQ(pressed(), std::vector<std::string>{"view"});
}

TEST_F(MenusWindowsTest, WindowsAndFrames) {
  EXPECT_EQ(AXActionPerformer::listWindows(707),
            json::parse(R"([{"index": 0, "title": "Letter", "x": 100, "y": -20, "width": 640, "height": 480}])"));
  // No window list: the main window, whose title cannot be read and whose size is not a size.
  EXPECT_EQ(AXActionPerformer::listWindows(808), json::parse(R"([{"index": 0}])"));
  EXPECT_EQ(AXActionPerformer::listWindows(999), json::array());

  // Only x and width are given, so neither pair is complete. The call still succeeds, and the
  // position is not written.
  EXPECT_EQ(AXActionPerformer::setWindowFrame(707, 10, std::nullopt, 300, std::nullopt), std::nullopt);
  EXPECT_EQ(tree.fake->count("doc", "set AXPosition"), 0);
  EXPECT_EQ(AXActionPerformer::setWindowFrame(707, 10, 20, 300, 200), std::nullopt);
  std::vector<std::string> writes;
  // The log was not cleared since the incomplete call, so exactly two entries also prove that it
  // wrote no size. Position must come before size.
  for (auto& e : tree.fake->log())
    if (e.node == "doc" && e.what.starts_with("set")) writes.push_back(e.what);
  EXPECT_EQ(writes, (std::vector<std::string>{"set AXPosition", "set AXSize"}));
  // This process does list a main window above, yet setting its frame reports no focused one.
  EXPECT_EQ(AXActionPerformer::setWindowFrame(808, 1, 1, 1, 1), "no focused window");
}

TEST(AppleScriptErrorMapTest, Advice) {
  struct Case {
    std::string message;
    int64_t code;
    std::optional<std::string> app;
    std::string advice;
  };
  // An empty application name and an absent one both read as "the target app". A code without
  // advice of its own, such as 42, keeps the message and appends the number.
  const Case cases[] = {
      {"Not authorized", -1743, "Safari",
       "Vexa is not allowed to control Safari. Grant access: System Settings → Privacy & Security → Automation → "
       "Vexa → enable Safari. (Not authorized, code -1743)"},
      {"Not authorized", -1743, "",
       "Vexa is not allowed to control the target app. Grant access: System Settings → Privacy & Security → "
       "Automation → Vexa → enable the target app. (Not authorized, code -1743)"},
      {"Can't get window 1", -1728, "Mail",
       "Object not found: Can't get window 1. The expected UI element may be missing or the app is in an "
       "unexpected state. (code -1728)"},
      {"x", -609, "Mail", "Connection invalid — Mail may have quit or become unresponsive. (code -609)"},
      {"x", -600, {}, "the target app is not running. Launch it first. (code -600)"},
      {"x", -1712, "Notes", "AppleScript timed out waiting for Notes. (code -1712)"},
      {"Something odd", 42, "Notes", "Something odd (code 42)"},
  };
  // The code is printed on failure to help find the row in the table.
  for (auto& c : cases) EXPECT_EQ(AppleScriptErrorMap::message(c.message, c.code, c.app), c.advice) << c.code;

  // Missing fields fall back to "unknown error" and code 0, each independently of the other.
  EXPECT_EQ(AppleScriptErrorMap::messageFromErrorInfo(json::object(), {}), "unknown error (code 0)");
  EXPECT_EQ(AppleScriptErrorMap::messageFromErrorInfo({{"NSAppleScriptErrorMessage", "Boom"}}, {}), "Boom (code 0)");
  // The code is taken from the parentheses at the end, and the surrounding blanks are trimmed.
  EXPECT_EQ(AppleScriptErrorMap::messageFromOutput("  execution error: Not authorized. (-1743)\n", "Safari"),
            "Vexa is not allowed to control Safari. Grant access: System Settings → Privacy & Security → "
            "Automation → Vexa → enable Safari. (execution error: Not authorized., code -1743)");
  EXPECT_EQ(AppleScriptErrorMap::messageFromOutput("plain failure\n", {}), "plain failure");
  EXPECT_EQ(AppleScriptErrorMap::messageFromOutput("", {}), "");
  // The number exceeds the 64-bit range, so the output is returned unchanged instead of being
  // split.
  EXPECT_EQ(AppleScriptErrorMap::messageFromOutput("huge (99999999999999999999)", {}), "huge (99999999999999999999)");
}

}  // namespace
}  // namespace vexa
