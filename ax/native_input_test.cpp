/*
 * Checks keyboard, mouse, scroll and clipboard actions by comparing the exact events they post.
 * The fake poster records each event, describe turns it into a short line, and events() hands over
 * the lines and empties the record. Expected points build on the window position in
 * editor_window.json, which is (100, 50). Switches on the fakes bring about refusals and missing
 * displays, and they stay set until the test ends.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ax/ax_action_performer.h"
#include "ax/ax_test_support.h"
#include "base/test_paths.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_workspace.h"

namespace vexa {
namespace {

using platform::InputEventType;
using platform::fake::FakeAccessibility;
using testing::FakeTree;

// One line per event: kind, key code or point, flags, click state; "sys:"
// marks the system-wide stream.
std::string describe(const platform::fake::PostedEvent& posted) {
  // Indexed by the numeric value of the event type, so the order must follow the enum, and a new
  // type needs an entry here.
  static const char* names[] = {"keyDown", "keyUp", "move", "leftDown", "leftUp", "rightDown",
                                "rightUp", "leftDrag", "rightDrag", "scroll"};
  auto& e = posted.event;
  std::ostringstream s;
  // An event without a process was posted to the system-wide stream.
  if (!posted.pid) s << "sys:";
  s << names[static_cast<int>(e.type)];
  switch (e.type) {
    case InputEventType::keyDown:
    case InputEventType::keyUp:
      s << " " << e.keyCode;
      if (!e.text.empty()) s << " '" << e.text << "'";
      break;
    case InputEventType::scrollWheel:
      s << " " << e.wheelVertical << "," << e.wheelHorizontal;
      break;
    default:
      s << " " << e.location.x << "," << e.location.y;
      // Zero is left out, so moves and drags print no click number.
      if (e.clickState) s << " #" << e.clickState;
  }
  // Hex comes last because it would stay in force for any integer written after it, such as a key
  // code.
  if (e.flags) s << std::hex << " 0x" << e.flags;
  return s.str();
}

// Process 303 is registered with the workspace so that a drag can activate it.
class NativeInputTest : public ::testing::Test {
 protected:
  NativeInputTest() {
    workspace->addRunning({303, "Editor", "org.example.Editor", platform::ActivationPolicy::regular, {}});
  }

  // Emptying the record makes each call return only what was posted since the previous one.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& p : poster->events()) out.push_back(describe(p));
    poster->clear();
    return out;
  }

  FakeTree tree{FakeAccessibility::fromFixture(vexa::testing::testDataDir() + "/editor_window.json")};
  std::shared_ptr<platform::fake::FakeEventPoster> poster = std::make_shared<platform::fake::FakeEventPoster>();
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  std::shared_ptr<platform::fake::FakeClipboard> clipboard = std::make_shared<platform::fake::FakeClipboard>();
  platform::ScopedBackend<platform::EventPoster> posterBackend{poster};
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  platform::ScopedBackend<platform::Clipboard> clipboardBackend{clipboard};
};

TEST_F(NativeInputTest, KeyCombinations) {
  using V = std::vector<std::string>;
  struct Case {
    std::string combination;
    ActionError error;
    V events;
  };
  // Several rows pin down parsing rules. The key may come before its modifier, as in "k+cmd".
  // "meta" is no modifier here: in "meta+k" the later k replaces it, and in "k+meta" it is itself
  // the unknown key. A repeated shift is pressed and released twice, and its first release still
  // carries the flag.
  const Case cases[] = {
      {"Cmd+Shift+K", {},
       V{"keyDown 55 0x100000", "keyDown 56 0x120000", "keyDown 40 0x120000", "keyUp 40 0x120000",
         "keyUp 56 0x100000", "keyUp 55"}},
      {"k+cmd", {}, V{"keyDown 55 0x100000", "keyDown 40 0x100000", "keyUp 40 0x100000", "keyUp 55"}},
      {"a+b", {}, V{"keyDown 11", "keyUp 11"}},
      {"cmd", "unknown key: ", V{}},
      {"cmd+", "unknown key: ", V{}},
      {"cmd + k", "unknown key:  k", V{}},
      {"meta+k", {}, V{"keyDown 40", "keyUp 40"}},
      {"k+meta", "unknown key: meta", V{}},
      {"shift+shift+a", {},
       V{"keyDown 56 0x20000", "keyDown 56 0x20000", "keyDown 0 0x20000", "keyUp 0 0x20000", "keyUp 56 0x20000",
         "keyUp 56"}},
      {"return", {}, V{"keyDown 36", "keyUp 36"}},
      {"f7", "unknown key: f7", V{}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(AXActionPerformer::pressKey(c.combination, 303), c.error) << c.combination;
    // Also checked for the failing rows, where an empty list proves that no modifier was pressed
    // before the error.
    EXPECT_EQ(events(), c.events) << c.combination;
  }
}

TEST_F(NativeInputTest, TypingSendsOneCharacterPerKey) {
  EXPECT_EQ(AXActionPerformer::typeText("", 303), std::nullopt);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(AXActionPerformer::typeText("a b😀é", 303), std::nullopt);
  // Five characters give ten events and five pauses, although the emoji and the accented letter
  // take several bytes. Releases carry no text.
  EXPECT_EQ(events(), (std::vector<std::string>{"keyDown 0 'a'", "keyUp 0", "keyDown 49 ' '", "keyUp 49",
                                                "keyDown 0 'b'", "keyUp 0", "keyDown 0 '😀'", "keyUp 0", "keyDown 0 'é'", "keyUp 0"}));
  EXPECT_EQ(poster->takePauses(), std::vector<double>(5, 0.02));
}

TEST_F(NativeInputTest, InputIsRefusedWhenTheTargetCannotBeConfirmed) {
  // The refusal text must come back unchanged from each action, and refused events do not appear
  // in the record.
  poster->refuseProcessPosts("focus is on another application");
  EXPECT_EQ(AXActionPerformer::typeText("secret", 303), "focus is on another application");
  EXPECT_EQ(AXActionPerformer::pressKey("cmd+v", 303), "focus is on another application");
  EXPECT_EQ(AXActionPerformer::click(1, 1, 303, "left", 1, {}), "focus is on another application");
  EXPECT_TRUE(events().empty());
}

TEST_F(NativeInputTest, Clicks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(AXActionPerformer::click(10, 20, 303, "left", 2, {}), std::nullopt);
  EXPECT_EQ(events(), (V{"move 110,70", "leftDown 110,70 #1", "leftUp 110,70 #1", "leftDown 110,70 #2",
                         "leftUp 110,70 #2"}));
  // 0.05 after the move, then for each click 0.02 between press and release and 0.05 after it.
  EXPECT_EQ(poster->takePauses(), (std::vector<double>{0.05, 0.02, 0.05, 0.02, 0.05}));

  // The capital in "Right" makes this a left click, while modifier names ignore case. "fn" is
  // unknown and adds no flag, leaving 0x100000 and 0x20000 combined.
  EXPECT_EQ(AXActionPerformer::click(0, 0, 303, "Right", 1, {"Cmd", "shift", "fn"}), std::nullopt);
  EXPECT_EQ(events(), (V{"move 100,50", "leftDown 100,50 #1 0x120000", "leftUp 100,50 #1 0x120000"}));
  // Unlike in key combinations, "meta" counts as command for the mouse.
  EXPECT_EQ(AXActionPerformer::click(0, 0, 303, "right", 1, {"meta"}), std::nullopt);
  EXPECT_EQ(events(), (V{"move 100,50", "rightDown 100,50 #1 0x100000", "rightUp 100,50 #1 0x100000"}));
  // No clicks are asked for, so only the initial move remains.
  EXPECT_EQ(AXActionPerformer::click(0, 0, 303, "left", 0, {}), std::nullopt);
  EXPECT_EQ(events(), V{"move 100,50"});

  EXPECT_EQ(AXActionPerformer::click(0, 0, 999, "left", 1, {}), "cannot determine window position for pid 999");
  EXPECT_EQ(AXActionPerformer::moveMouse(5, 5, 303), std::nullopt);
  EXPECT_EQ(events(), V{"sys:move 105,55"});
  // From here on no event can be created, so these cases must stay last in the test.
  poster->setCanCreateEvents(false);
  EXPECT_EQ(AXActionPerformer::click(0, 0, 303, "left", 1, {}), "failed to create mouse event");
  EXPECT_EQ(AXActionPerformer::moveMouse(0, 0, 303), "failed to create mouse move event");
  EXPECT_EQ(AXActionPerformer::scroll(1, 0),
            "failed to create scroll event: no display to post it to. Scroll pages with web { action: \"scroll\" }.");
}

TEST_F(NativeInputTest, WindowOriginFallsBackToTheFocusedWindow) {
  // Without the main window link, the origin has to come from the focused window, which gives the
  // same x.
  tree.fake->node("app")->links.erase("AXMainWindow");
  EXPECT_EQ(AXActionPerformer::windowOrigin(303)->x, 100);
}

TEST_F(NativeInputTest, ScrollAndDrag) {
  EXPECT_EQ(AXActionPerformer::scroll(-120, 0), std::nullopt);
  EXPECT_EQ(events(), std::vector<std::string>{"sys:scroll -120,0"});
  // 2 to the power of 40 does not fit the event's 32-bit field, so it is refused instead of cut
  // down.
  EXPECT_EQ(AXActionPerformer::scroll(int64_t{1} << 40, 0), "scroll delta out of range");

  // 0.1 s would give 6 steps and is raised to 10. The 100 points from x 110 to 210 thus go in
  // steps of 10, with the first drag event at 120 and the last on the end itself.
  EXPECT_EQ(AXActionPerformer::drag(10, 10, 110, 10, 303, "left", {}, 0.1), std::nullopt);
  auto dragged = events();
  ASSERT_EQ(dragged.size(), 13u);  // move, down, 10 steps, up
  EXPECT_EQ(dragged[1], "leftDown 110,60");
  EXPECT_EQ(dragged[2], "leftDrag 120,60");
  EXPECT_EQ(dragged[11], "leftDrag 210,60");
  EXPECT_EQ(dragged[12], "leftUp 210,60");
  EXPECT_EQ(workspace->activated(), std::vector<pid_t>{303});

  // One second gives 60 steps, and the move, press and release make 63 events. The distance of 60
  // means one point per step, so the first drag event is at 101.
  EXPECT_EQ(AXActionPerformer::drag(0, 0, 60, 0, 303, "right", {"ctrl"}, 1.0), std::nullopt);
  dragged = events();
  EXPECT_EQ(dragged.size(), 63u);
  EXPECT_EQ(dragged[2], "rightDrag 101,50 0x40000");
  // The value is finite, so it is the length limit that refuses it.
  EXPECT_EQ(AXActionPerformer::drag(0, 0, 1, 1, 303, "left", {}, 1e30), "drag duration too long");
}

TEST_F(NativeInputTest, Clipboard) {
  EXPECT_EQ(AXActionPerformer::getClipboard().value(), "");
  EXPECT_EQ(AXActionPerformer::setClipboard("héllo ☃"), std::nullopt);
  EXPECT_EQ(AXActionPerformer::getClipboard().value(), "héllo ☃");
  // Content that is not text reads the same as an empty clipboard, without an error.
  clipboard->holdNonText();
  EXPECT_EQ(AXActionPerformer::getClipboard().value(), "");

  // Refusal is tested before disconnecting, because availability is checked first and would hide
  // it.
  clipboard->refuseWrites();
  EXPECT_EQ(AXActionPerformer::setClipboard("x"), "the desktop clipboard refused the text");
  clipboard->disconnect();
  EXPECT_EQ(AXActionPerformer::setClipboard("x"), "the desktop clipboard is not available without a display");
  EXPECT_EQ(AXActionPerformer::getClipboard().error(), "the desktop clipboard is not available without a display");
}

}  // namespace
}  // namespace vexa
