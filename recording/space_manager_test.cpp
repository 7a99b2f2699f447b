// The space manager over spaces held in memory: numbering across displays,
// the current-space rules, validation before anything is sent, the lookups
// and the results' shapes.
#include "recording/space_manager.h"

#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "platform/fake/fake_spaces.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using platform::DisplaySpaces;
using platform::SpaceLayoutEntry;
using platform::SpaceWindow;

// Builds a listed window; a null owner gives one with no owner name at all, which is different
// from an empty name.
SpaceWindow window(const char* owner, std::uint32_t number, std::int64_t layer = 0,
                   std::optional<std::string> name = std::nullopt, std::int32_t pid = 100) {
  return {owner ? std::optional<std::string>(owner) : std::nullopt, number, layer, std::move(name), pid};
}

// Puts an in-memory backend in place of the real one. The manager is a process-wide singleton, but
// it fetches platform::Spaces on every call, so each test's own fake is the one it reads.
class SpaceManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::fake::FakeSpaces> fake = std::make_shared<platform::fake::FakeSpaces>();
  // Must stay declared after fake: members are initialised in declaration order, and this one is
  // built from it.
  platform::ScopedBackend<platform::Spaces> backend{fake};
  SpaceManager& manager = SpaceManager::shared();

  // One display with `count` spaces of type 0, ids 101.., the current one given.
  void oneDisplay(int count, std::int64_t currentId) {
    DisplaySpaces d;
    d.spaces.emplace();
    // Ids start at 101 so that they cannot be confused with the running numbers; a count of 3
    // gives ids 101, 102 and 103 for spaces 1, 2 and 3.
    for (int i = 0; i < count; ++i) d.spaces->push_back({0, 101 + i});
    d.currentSpaceId = currentId;
    fake->layout = std::vector<DisplaySpaces>{d};
  }
};

// Covers numbering, skipping and window assignment in one layout: two displays contribute two
// spaces each, and a third without a list lies between them.
TEST_F(SpaceManagerTest, ListingNumbersTypeZeroSpacesAcrossDisplaysInOrder) {
  DisplaySpaces first;
  // Type 4 is skipped and a missing type counts as 0, so ids 11 and 13 become spaces 1 and 2.
  first.spaces = std::vector<SpaceLayoutEntry>{{0, 11}, {4, 12}, {std::nullopt, 13}};
  first.currentSpaceId = 13;
  DisplaySpaces noList;  // skipped whole, its current space too
  noList.currentSpaceId = 99;
  DisplaySpaces second;
  // The missing id is reported as 0, and numbering goes on from the first display, making these
  // spaces 3 and 4.
  second.spaces = std::vector<SpaceLayoutEntry>{{0, std::nullopt}, {0, 22}};
  second.currentSpaceId = 22;
  fake->layout = std::vector<DisplaySpaces>{first, noList, second};
  // Matches no listed space, so a current_space of 2 can only have come from the layout.
  fake->workspace = 7;
  // Only Files, Editor and Term should be listed: Panel is on layer 1, the third window has no
  // owner, and Lost has no workspace to be found on.
  fake->allWindows = std::vector<SpaceWindow>{
      window("Files", 1, 0, "Home"), window("Panel", 2, 1), window(nullptr, 3), window("Editor", 4),
      window("Term", 5, 0, "shell"), window("Lost", 6)};
  // Pairs of window number and running space number. Editor, mapped to 4, therefore belongs to the
  // space whose id is 22.
  fake->windowSpaces = {{1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 2}};  // 6: the query fails

  json listing = manager.listSpaces();
  EXPECT_EQ(listing["total"], 4);
  EXPECT_EQ(listing["current_space"], 2);  // the first current one, numbered after the skipped type 4
  // Spaces 2 and 4 are both current, one per display, although the listing names just the first as
  // current_space.
  std::vector<std::tuple<int, std::int64_t, bool, json>> expected{
      {1, 11, false, json::array({{{"app", "Files"}, {"title", "Home"}}})},
      {2, 13, true, json::array({{{"app", "Term"}, {"title", "shell"}}})},
      {3, 0, false, json::array()},
      {4, 22, true, json::array({{{"app", "Editor"}, {"title", ""}}})},
  };
  ASSERT_EQ(listing["spaces"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [space, id, current, windows] = expected[i];
    const json& r = listing["spaces"][i];
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["space"], space);
    EXPECT_EQ(r["space_id"], id);
    EXPECT_EQ(r["is_current"], current);
    EXPECT_EQ(r["windows"], windows);
  }
}

// When the display's current id matches no listed space, current_space falls back to the workspace
// query, whether that succeeds or fails.
TEST_F(SpaceManagerTest, WithoutACurrentSpaceTheWorkspaceNumberStands) {
  struct Case {
    int workspaceError;
    std::int64_t expected;
    const char* logged;
  };
  // The first case answers 3 even though only two spaces are listed, so the number is not limited
  // to the total. In the second the error code -5 is logged and the answer becomes -1.
  for (const Case& c : std::vector<Case>{{0, 3, "current=3 (CGS=3)"}, {-5, -1, "CGSGetWorkspace failed: -5"}}) {
    testing::LogCapture log;
    oneDisplay(2, 555);  // no space has that id
    fake->workspace = 3;
    fake->workspaceError = c.workspaceError;
    json listing = manager.listSpaces();
    EXPECT_EQ(listing["current_space"], c.expected);
    EXPECT_EQ(listing["total"], 2);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
  }
}

// Three ways to have no spaces must all take the same fallback: no layout at all, a layout without
// displays, and a display without a space list.
TEST_F(SpaceManagerTest, EmptyLayoutAnswersTheCurrentSpaceAlone) {
  for (auto layout : std::vector<std::optional<std::vector<DisplaySpaces>>>{
           std::nullopt, std::vector<DisplaySpaces>{}, std::vector<DisplaySpaces>{DisplaySpaces{}}}) {
    testing::LogCapture log;
    fake->layout = layout;
    fake->workspace = 2;
    // Dock is on layer 1 and must not appear; Files has no title and is listed with an empty one.
    fake->onScreenWindows = std::vector<SpaceWindow>{window("Files", 1), window("Dock", 2, 1), window("Note", 3, 0, "a")};
    json listing = manager.listSpaces();
    json expected{{"current_space", 2},
                  {"total", 1},
                  {"spaces",
                   json::array({{{"space", 2},
                                 {"is_current", true},
                                 {"windows", json::array({{{"app", "Files"}, {"title", ""}},
                                                          {{"app", "Note"}, {"title", "a"}}})}}})}};
    EXPECT_EQ(listing, expected);  // no "space_id"
    EXPECT_TRUE(log.contains("[spaces] No spaces found via CGSCopyManagedDisplaySpaces, returning current space info"));
    // The count goes through the same fallback listing, so it is 1 and not 0.
    EXPECT_EQ(manager.spaceCount(), 1);
  }
}

// Checks the reply together with what reached the backend, so a refusal that still sent something
// would fail.
TEST_F(SpaceManagerTest, SwitchValidatesBeforeSendingAnything) {
  struct Case {
    std::int64_t space;
    bool canSend;
    json expected;
    std::vector<std::string> sent;
  };
  // 0 and 11 lie just outside the range and 10 is its upper end. Space 1 is in range, but its
  // request is refused by the fake, which gives the other error.
  std::vector<Case> cases{
      {0, true, {{"error", "space number must be 1-10"}}, {}},
      {11, true, {{"error", "space number must be 1-10"}}, {}},
      {1, false, {{"error", "failed to create keyboard event"}}, {}},
      {3, true, {{"status", "ok"}, {"space", 3}, {"message", "Switched to space 3"}}, {"switch 3"}},
      {10, true, {{"status", "ok"}, {"space", 10}, {"message", "Switched to space 10"}}, {"switch 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space);
    testing::LogCapture log;
    // The fake keeps its records from one case to the next, so both lists are emptied before each
    // call.
    fake->sent.clear();
    fake->sleeps.clear();
    fake->canSend = c.canSend;
    EXPECT_EQ(manager.switchToSpace(c.space), c.expected);
    EXPECT_EQ(fake->sent, c.sent);
    // The half-second pause belongs only to an accepted request; both kinds of refusal must return
    // without sleeping.
    EXPECT_EQ(fake->sleeps, c.sent.empty() ? std::vector<double>{} : std::vector<double>{0.5});
    if (!c.sent.empty()) {
      auto n = std::to_string(c.space);
      EXPECT_TRUE(log.contains("Switched to space " + n + " via Ctrl+" + n));
    }
  }
}

// Runs lookup, move and optional switch together, comparing the whole reply and the exact order of
// requests.
TEST_F(SpaceManagerTest, MoveLooksUpTheFirstOnScreenOwnerAndReports) {
  // Panel and the ownerless window come first so that the lookup has to pass over them. Window 7
  // is on layer 1 and still has to be found, unlike in the listings, where other layers are
  // dropped.
  fake->onScreenWindows = std::vector<SpaceWindow>{window("Panel", 5, 1), window(nullptr, 6),
                                                   window("Google Chrome", 7, 1, "Inbox"), window("chromium", 8),
                                                   window("Files", 9)};
  struct Case {
    std::optional<std::string> app;
    std::int64_t space;
    bool follow;
    json expected;
    std::vector<std::string> sent;
  };
  std::vector<Case> cases{
      {"Files", 0, false, {{"error", "space number must be >= 1"}}, {}},
      {std::nullopt, 2, false, {{"error", "no window found for app 'unknown'"}}, {}},
      {"", 2, false, {{"error", "no window found for app ''"}}, {}},
      {"Mail", 2, false, {{"error", "no window found for app 'Mail'"}}, {}},
      // Any layer, first in list order, regardless of case.
      {"CHROME",
       3,
       false,
       {{"status", "ok"}, {"window", "Inbox"}, {"space", 3}, {"followed", false}, {"message", "Moved 'Inbox' to space 3"}},
       {"move 7 3"}},
      // An untitled window is named by its owner.
      {"files",
       2,
       true,
       {{"status", "ok"},
        {"window", "Files"},
        {"space", 2},
        {"followed", true},
        {"message", "Moved 'Files' to space 2 and switched to it"}},
       {"move 9 2", "switch 2"}},
      // No upper bound on the move; the switch that follows refuses.
      {"Files",
       11,
       true,
       {{"status", "partial"},
        {"message", "Window moved to space 11 but failed to switch to it"},
        {"window", "Files"},
        {"space", 11}},
       {"move 9 11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app.value_or("(none)") + " " + std::to_string(c.space));
    testing::LogCapture log;
    fake->sent.clear();
    // Reset so that the check below counts only this case's reads.
    fake->windowListReads = 0;
    EXPECT_EQ(manager.moveWindow(c.app, c.space, c.follow), c.expected);
    EXPECT_EQ(fake->sent, c.sent);
    // A space below 1 must be refused before the window list is even read.
    if (c.space < 1) {
      EXPECT_EQ(fake->windowListReads, 0);
    }
  }
  testing::LogCapture log;
  // Window 42 is in none of the lists, which shows that a move by id goes straight to the backend.
  manager.moveWindowByID(42, 3);
  EXPECT_EQ(fake->sent.back(), "move 42 3");
  EXPECT_TRUE(log.contains("[spaces] Moved window id=42 to space 3"));
}

// The layout stays at three spaces throughout, so the expected total of 3 shows that the number is
// read back from a fresh listing and not worked out by adding one.
TEST_F(SpaceManagerTest, CreatingASpaceReportsTheNewTotal) {
  oneDisplay(3, 101);
  testing::LogCapture log;
  EXPECT_EQ(manager.createSpace(),
            (json{{"status", "ok"}, {"total_spaces", 3}, {"message", "Created space 3"}}));
  EXPECT_EQ(fake->sent, std::vector<std::string>{"new"});
  EXPECT_EQ(fake->sleeps, std::vector<double>{0.5});
  EXPECT_TRUE(log.contains("Created new space via Mission Control, total now: 3"));

  // A refused request returns the error and leaves no "new" among the sent requests.
  fake->sent.clear();
  fake->canSend = false;
  EXPECT_EQ(manager.createSpace(), (json{{"error", "failed to create keyboard event"}}));
  EXPECT_TRUE(fake->sent.empty());
}

// The sent requests tell the two paths apart: "new" comes before the move when there is one space
// and is absent when there are two or more.
TEST_F(SpaceManagerTest, BrowserMoveCreatesASpaceOnlyWhenThereIsOne) {
  struct Case {
    const char* browser;
    int spaces;
    std::vector<SpaceWindow> onScreen;
    json expected;
    std::vector<std::string> sent;
  };
  // Builds the success reply, which differs between browsers only in the application name.
  auto ok = [](const std::string& app) {
    return json{{"status", "ok"},
                {"browser", app},
                {"browser_space", 2},
                {"user_space", 1},
                {"message", app + " moved to space 2. Automation continues without interrupting your work."}};
  };
  // Names are matched without regard to case, and "firefox" ends up on the Chrome path because
  // everything but Safari does. The Safari case with only a Chrome window open must fail rather
  // than move the other browser.
  std::vector<Case> cases{
      {"SAFARI", 2, {window("Files", 3), window("Safari", 4)}, ok("Safari"), {"move 4 2"}},
      {"firefox", 2, {window("Files", 3), window("Google Chrome", 5)}, ok("Google Chrome"), {"move 5 2"}},
      // Chromium counts as the Chrome family.
      {"chrome", 1, {window("Chromium", 6)}, ok("Google Chrome"), {"new", "move 6 2"}},
      {"safari", 3, {window("Google Chrome", 5)}, {{"error", "'Safari' has no open window"}}, {}},
      {"chrome", 2, {window("Files", 3)}, {{"error", "'Google Chrome' has no open window"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.browser) + " " + std::to_string(c.spaces));
    // Space 101 is current in each case; only the number of spaces decides whether one is created
    // first.
    oneDisplay(c.spaces, 101);
    fake->onScreenWindows = c.onScreen;
    fake->sent.clear();
    EXPECT_EQ(manager.moveBrowserToSecondSpace(c.browser), c.expected);
    EXPECT_EQ(fake->sent, c.sent);
  }
  // With one space and sending refused, the creation error has to come back as it is. The window
  // list still holds only Files from the last case, so reaching the lookup would have given the
  // "no open window" error instead.
  oneDisplay(1, 101);
  fake->canSend = false;
  EXPECT_EQ(manager.moveBrowserToSecondSpace("chrome"), (json{{"error", "failed to create keyboard event"}}));
}

// Asks whether a process has a layer 0 window in the full list that is missing from the on-screen
// one.
TEST_F(SpaceManagerTest, OffScreenWindowOfAProcess) {
  // Process 10 owns windows 1 and 2 on layer 0 and window 3 on layer 1; process 20 owns window 4.
  fake->allWindows = std::vector<SpaceWindow>{window("A", 1, 0, {}, 10), window("A", 2, 0, {}, 10),
                                              window("A", 3, 1, {}, 10), window("B", 4, 0, {}, 20)};
  struct Case {
    std::vector<SpaceWindow> onScreen;
    std::int32_t pid;
    bool expected;
  };
  // In the second case window 2 is missing from the screen, so the answer is true. In the last,
  // process 30 owns no windows, so an empty screen proves nothing.
  std::vector<Case> cases{
      {{window("A", 1, 0, {}, 10), window("A", 2, 0, {}, 10)}, 10, false},  // the layer-1 one does not count
      {{window("A", 1, 0, {}, 10), window("B", 4, 0, {}, 20)}, 10, true},
      {{window("A", 1, 0, {}, 10), window("A", 2, 1, {}, 10)}, 10, true},  // shown only as another layer
      {{}, 30, false},
  };
  for (const Case& c : cases) {
    fake->onScreenWindows = c.onScreen;
    EXPECT_EQ(manager.hasOffScreenWindow(c.pid), c.expected);
  }
  // The on-screen list is still empty from the last case, so window 4 would count as off screen if
  // the full list were there; without that list the answer must be false.
  fake->allWindows.reset();
  EXPECT_FALSE(manager.hasOffScreenWindow(20));
}

}  // namespace
}  // namespace vexa
