// Clicks and drags as trusted mouse events: the exact events on the scripted
// endpoint, what a real page's listeners receive in headless Chromium.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/chromium_page_test.h"
#include "browser/testing/scripted_session.h"

namespace vexa {
namespace {

const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/trusted_input";

// The parameters of every mouse event the endpoint received, in order.
std::vector<json> mouseEvents(testing::FakeDevToolsServer& server) {
  std::vector<json> events;
  // The default lets commands without a method be passed over instead of throwing.
  for (const auto& command : server.receivedCommands())
    if (command.value("method", "") == "Input.dispatchMouseEvent") events.push_back(command["params"]);
  return events;
}

// SHIFT and cmd give 8 | 4 = 12, and hyper adds nothing. Synonyms and repeats share a bit, so ctrl
// named three times stays 2 rather than adding up to 6.
TEST(ModifierMask, OrsTheBitsOfTheNamesItKnows) {
  struct Case {
    std::vector<std::string> names;
    int64_t mask;
  };
  const Case cases[] = {
      {{"SHIFT", "cmd", "hyper"}, 12}, {{"ALT", "option"}, 1},         {{}, 0},
      {{"ctrl", "Control", "ctrl"}, 2}, {{"meta", "command"}, 4},      {{"alt", "ctrl", "cmd", "shift"}, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(TrustedInput::modifierMask(c.names), c.mask) << ::testing::PrintToString(c.names);
}

// Covers the fallbacks as well: "Right" goes out as left, and counts of 0 and -3 are raised to 1.
// A count of 2 is still one press and one release, both carrying clickCount 2.
TEST(MouseEvents, ClickAtSendsOnePressAndReleaseWithItsButtonCountAndMask) {
  struct Case {
    std::string button;
    int64_t clicks;
    std::string sent;
    int64_t count;
  };
  const Case cases[] = {
      {"left", 1, "left", 1}, {"right", 1, "right", 1}, {"Right", 1, "left", 1},
      {"middle", 1, "middle", 1}, {"left", 0, "left", 1}, {"left", -3, "left", 1}, {"left", 2, "left", 2},
  };
  for (const auto& c : cases) {
    // A new session for each case, so the server's record holds only that case's events.
    testing::ScriptedSession scripted;
    json result = scripted.session->input().clickAt(40, 7, c.button, c.clicks, {"shift"});
    EXPECT_EQ(result, json({{"status", "clicked"}, {"x", 40}, {"y", 7}}));
    auto event = [&](const char* type) {
      return json{{"type", type}, {"x", 40}, {"y", 7}, {"button", c.sent}, {"clickCount", c.count}, {"modifiers", 8}};
    };
    // The whole list is compared, so an extra, missing or reordered event fails too.
    EXPECT_EQ(mouseEvents(scripted.server), std::vector<json>({event("mousePressed"), event("mouseReleased")}))
        << c.button << " " << c.clicks;
  }
}

// The middle points show that fractions are cut toward zero. Going back from 10, 6.67 gives 6;
// coming from -10, -6.67 gives -6, where rounding down would give -7. In the last case 0 steps
// become 1, so the only move goes straight to 9.
TEST(MouseEvents, DragMovesInEvenStepsAndLandsOnTheEnd) {
  struct Case {
    const char* what;
    int64_t fromX, toX, steps;
    std::string button;
    std::vector<int64_t> movesX;
    std::string sent;
  };
  const Case cases[] = {
      {"forward", 0, 10, 3, "left", {3, 6, 10}, "left"},
      {"backward", 10, 0, 3, "right", {6, 3, 0}, "right"},
      {"from the negative side", -10, 0, 3, "left", {-6, -3, 0}, "left"},
      {"no steps moves once", 5, 9, 0, "middle", {9}, "left"},
  };
  for (const auto& c : cases) {
    testing::ScriptedSession scripted;
    json result = scripted.session->input().drag(c.fromX, 4, c.toX, 4, c.steps, c.button, {"alt"});
    EXPECT_EQ(result, json({{"status", "dragged"}, {"from", {c.fromX, 4}}, {"to", {c.toX, 4}}})) << c.what;
    std::vector<json> expected = {
        {{"type", "mousePressed"}, {"x", c.fromX}, {"y", 4}, {"button", c.sent}, {"clickCount", 1}, {"modifiers", 1}}};
    // The moves carry no clickCount, while the press and the release carry 1.
    for (int64_t x : c.movesX)
      expected.push_back({{"type", "mouseMoved"}, {"x", x}, {"y", 4}, {"button", c.sent}, {"modifiers", 1}});
    expected.push_back(
        {{"type", "mouseReleased"}, {"x", c.toX}, {"y", 4}, {"button", c.sent}, {"clickCount", 1}, {"modifiers", 1}});
    EXPECT_EQ(mouseEvents(scripted.server), expected) << c.what;
  }
}

TEST(MouseEvents, HugeDragsAreCappedAndClampedNeverOverflowing) {
  // The distance between these two limits does not fit in an int64_t, so subtracting them as
  // integers would overflow.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  testing::ScriptedSession scripted;
  json result = scripted.session->input().drag(kMin, 0, kMax, kMax, 10000);
  // The answer keeps the full 64-bit target; only the events are clamped.
  EXPECT_EQ(result["to"], json({kMax, kMax}));
  auto events = mouseEvents(scripted.server);
  // The press and the release come on top of the capped moves. This is an assertion because
  // front() and back() need a list that is not empty.
  ASSERT_EQ(events.size(), TrustedInput::kMaxDragSteps + 2);
  const int64_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(events.front()["x"], low);
  for (const auto& e : events) {
    EXPECT_GE(e["x"].get<int64_t>(), low);
    EXPECT_LE(e["x"].get<int64_t>(), high);
  }
  EXPECT_EQ(events.back()["x"], high);
  EXPECT_EQ(events.back()["y"], high);
}

// Covers a session that was just built and one whose client was disconnected after set-up; both
// must give the same error.
TEST(MouseEvents, NothingIsSentWithoutAConnection) {
  CDPBridge session(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  EXPECT_EQ(session.input().clickAt(1, 1), json({{"error", "CDP not connected"}}));
  EXPECT_EQ(session.input().drag(0, 0, 1, 1), json({{"error", "CDP not connected"}}));
  testing::ScriptedSession scripted;
  scripted.client->disconnect();
  EXPECT_EQ(scripted.session->input().clickAt(1, 1), json({{"error", "CDP not connected"}}));
}

// Loads the mouse fixture before each test. Its page records presses, releases and clicks in mouse
// and movements in moves, and the tests read both lists back.
class PageMouse : public testing::ChromiumPageTest {
 protected:
  PageMouse() : ChromiumPageTest(kFixtures) {}
  void SetUp() override {
    ChromiumPageTest::SetUp();
    load("/mouse.html");
  }
  // Evaluates in the page's own world, where the fixture's mouse and moves variables live.
  json page(const std::string& expression) { return mainWorld(expression); }
};

TEST_F(PageMouse, ThePageReceivesTrustedPressesAtThePoint) {
  CDPBridge& session = *tab_->session;
  // splice(0) empties the list while returning it, so each call shows only the events since the
  // one before.
  auto seen = [&] { return page("mouse.splice(0).map(e => [e.type, e.trusted, e.button, e.x, e.y, e.detail, e.shift])"); };

  session.input().clickAt(100, 50);
  EXPECT_EQ(seen(), json::parse(R"([["mousedown",true,0,100,50,1,false],["mouseup",true,0,100,50,1,false],
                                    ["click",true,0,100,50,1,false]])"));
  // "Right" falls back to left, so the page sees button 0, now with shift held.
  session.input().clickAt(30, 60, "Right", 1, {"Shift"});
  EXPECT_EQ(seen(), json::parse(R"([["mousedown",true,0,30,60,1,true],["mouseup",true,0,30,60,1,true],
                                    ["click",true,0,30,60,1,true]])"));
  // The browser ends a middle click with auxclick instead of click, and numbers the button 1.
  session.input().clickAt(30, 60, "middle");
  EXPECT_EQ(seen(), json::parse(R"([["mousedown",true,1,30,60,1,false],["mouseup",true,1,30,60,1,false],
                                    ["auxclick",true,1,30,60,1,false]])"));
  // The count arrives as detail 2 on a single press and release, and the browser adds dblclick
  // after click.
  session.input().clickAt(200, 200, "left", 2);
  EXPECT_EQ(seen(), json::parse(R"([["mousedown",true,0,200,200,2,false],["mouseup",true,0,200,200,2,false],
                                    ["click",true,0,200,200,2,false],["dblclick",true,0,200,200,2,false]])"));
  TrustedInput::mouseClickAt(*tab_->client, 12, 20);
  EXPECT_EQ(page("mouse.splice(0).map(e => e.type + '@' + e.x + ',' + e.y)"),
            json({"mousedown@12,20", "mouseup@12,20", "click@12,20"}));
}

TEST_F(PageMouse, ADragIsAPressTheMovesAsSentAndARelease) {
  // Drops movements recorded earlier, so that only the drag's own remain.
  page("moves.length = 0");
  tab_->session->input().drag(10, 20, 90, 60, 4);
  EXPECT_EQ(page("mouse.splice(0).map(e => [e.type, e.trusted, e.x, e.y])"),
            json::parse(R"([["mousedown",true,10,20],["mouseup",true,90,60],["click",true,90,60]])"));
  // Four steps over 80 by 40 pixels move 20 and 10 at a time, starting from 10,20.
  EXPECT_EQ(page("moves"), json::parse("[[30,30],[50,40],[70,50],[90,60]]"));
}

TEST_F(PageMouse, ADragWhosePressOpensADialogSaysTheButtonWasNeverReleased) {
  // confirm keeps the handler running until the dialog is answered, so the press gets no answer in
  // the meantime.
  page("addEventListener('mousedown', () => confirm('Drop it here?'), {once: true})");
  // drag itself reports only the ends, the status, released and reached; pending_dialog and hint
  // are added by the watchingDialogs call around it.
  json answer = tab_->session->input().watchingDialogs([&] { return tab_->session->input().drag(10, 20, 90, 60, 4); });
  auto dialog = tab_->session->dialogs().pending();
  // Asserted, since the expected answer dereferences the dialog.
  ASSERT_TRUE(dialog) << answer.dump();
  EXPECT_EQ(answer, json({{"status", "drag_interrupted"},
                          {"from", {10, 20}},
                          {"to", {90, 60}},
                          {"released", false},
                          {"reached", {10, 20}},
                          {"pending_dialog", *dialog},
                          {"hint",
                           "The call opened a native JS confirm (\"Drop it here?\"), which holds the page until it is "
                           "answered. Call `web { action: \"dialog\", decision: \"accept\" | \"dismiss\", text?: "
                           "\"...\" }` to answer it."}}));
  // The page runs no script while the dialog is open, so it has to be answered before the recorded
  // events can be read.
  EXPECT_EQ(tab_->session->dialogs().answer(false, std::nullopt).value("ok", false), true);
  EXPECT_EQ(page("mouse.splice(0).map(e => e.type)"), json({"mousedown"})) << "no move or release went after it";
}

}  // namespace
}  // namespace vexa
