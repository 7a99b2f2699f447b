/*
 * Runs element actions against a fake accessibility tree loaded from a fixture, with fake input
 * and workspace backends in place of the real ones. The tree's log shows which attributes were
 * written and which actions performed, the poster records mouse events and pauses, and the
 * workspace records activations. One test covers the verbs that finish through accessibility
 * calls, the other follows the press chain down to the mouse click.
 */
#include <gtest/gtest.h>

#include "ax/ax_action_performer.h"
#include "ax/ax_test_support.h"
#include "base/test_paths.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_workspace.h"

namespace vexa {
namespace {

using platform::InputEventType;
using platform::fake::FakeAccessibility;
using testing::FakeTree;

class ElementActionsTest : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, so the workspace already exists.
  // Process 303 is the one the row test expects to see activated.
  ElementActionsTest() {
    workspace->addRunning({303, "Editor", "org.example.Editor", platform::ActivationPolicy::regular, {}});
  }

  // Builds by hand the fields that performElementAction and its helpers read, so the scanner's
  // naming rules play no part here.
  AXElement element(const std::string& id, const std::string& prefix, const std::string& role) {
    AXElement e;
    e.toolName = prefix + "_" + id;
    e.toolPrefix = prefix;
    e.role = role;
    e.title = id;
    e.elementRef = tree.fake->element(id);
    return e;
  }

  // What was written to and performed on one node, in order.
  std::vector<std::string> writesAndActions(const std::string& id) {
    std::vector<std::string> out;
    for (auto& entry : tree.fake->log())
      if (entry.node == id && (entry.what.starts_with("set ") || entry.what.starts_with("perform ")))
        out.push_back(entry.what);
    return out;
  }

  // Declaration order matters: the fakes must exist before the scoped backends that receive them,
  // and the backends are destroyed first.
  FakeTree tree{FakeAccessibility::fromFixture(vexa::testing::testDataDir() + "/editor_window.json")};
  std::shared_ptr<platform::fake::FakeEventPoster> poster = std::make_shared<platform::fake::FakeEventPoster>();
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::EventPoster> posterBackend{poster};
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
};

TEST_F(ElementActionsTest, VerbsAndTheirFailureTexts) {
  struct Case {
    const char* name;
    std::string id, prefix, role;
    json arguments;
    // Empty when the action is expected to succeed.
    ActionError error;
    std::vector<std::string> trail;
  };
  // An empty trail means the call was refused before it touched the element, as when fill gets the
  // number 3. The locked field shows the other order: focus is set, then the write fails, and both
  // stay in the trail. For the menu, a failed AXPress ends the attempt after one action.
  const Case cases[] = {
      {"click presses", "save", "click", "AXButton", json::object(), {}, {"perform AXPress"}},
      {"fill needs a text value", "body", "fill", "AXTextArea", {{"value", 3}}, "missing 'value' argument", {}},
      {"fill that cannot be written", "locked", "fill", "AXTextField", {{"value", "x"}},
       "AXSetValue failed: -25205. Try type_text instead.", {"set AXFocused=true", "set AXValue=x"}},
      {"append joins with a line feed", "body", "append", "AXTextArea", {{"value", "def"}}, {},
       {"set AXFocused=true", "set AXValue=abc\ndef"}},
      {"append to an empty field", "blank", "append", "AXTextArea", {{"value", "x"}}, {},
       {"set AXFocused=true", "set AXValue=x"}},
      {"append to an unreadable field", "opaque", "append", "AXTextArea", {{"value", "y"}}, {},
       {"set AXFocused=true", "set AXValue=y"}},
      {"toggle", "bold", "toggle", "AXCheckBox", json::object(), {}, {"perform AXPress"}},
      {"open never clicks", "menu", "open", "AXPopUpButton", json::object(), "AXPress failed: -25200",
       {"perform AXPress"}},
      {"set writes a number", "zoom", "set", "AXSlider", {{"value", 3}}, {}, {"set AXValue=3.0"}},
      {"set needs a value", "zoom", "set", "AXSlider", json::object(), "missing 'value' argument", {}},
      {"prefix case matters", "save", "Click", "AXButton", json::object(), "unknown action prefix: Click", {}},
  };
  for (auto& c : cases) {
    // The log is shared by all rows, so it is emptied before each one.
    tree.fake->clearLog();
    EXPECT_EQ(AXActionPerformer::performElementAction(element(c.id, c.prefix, c.role), c.arguments), c.error)
        << c.name;
    EXPECT_EQ(writesAndActions(c.id), c.trail) << c.name;
  }
  // No row in the table reaches the mouse fallback, not even the failing open.
  EXPECT_TRUE(poster->events().empty());
}

TEST_F(ElementActionsTest, PressChainEndsWithARealClick) {
  EXPECT_EQ(AXActionPerformer::performElementAction(element("row", "click", "AXRow"), {}), std::nullopt);
  // AXPress appears twice: once in the steps for rows and once more in the general chain, after
  // AXOpen has failed too.
  EXPECT_EQ(writesAndActions("row"),
            (std::vector<std::string>{"set AXSelected=true", "perform AXPress", "perform AXOpen", "perform AXPress",
                                      "perform AXShowDefaultUI", "perform AXConfirm"}));
  auto events = poster->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.type, InputEventType::leftMouseDown);
  EXPECT_EQ(events[1].event.type, InputEventType::leftMouseUp);
  // No process id means the event went to the system as a whole, not to one application.
  EXPECT_EQ(events[0].pid, std::nullopt);
  EXPECT_EQ(events[0].event.location.x, 5);
  EXPECT_EQ(workspace->activated(), std::vector<pid_t>{303});
  // The centre was readable at once, so the 0.3 second scroll wait is absent; what remains is the
  // wait after activation and the gap between button down and up.
  EXPECT_EQ(poster->takePauses(), (std::vector<double>{0.15, 0.02}));

  // Empties both records so that the checks below see just the second element's click.
  poster->clear();
  poster->takePauses();
  EXPECT_EQ(AXActionPerformer::performElementAction(element("ghost", "select", "AXButton"), {}),
            "Cannot get element position/size (even after scroll + activate)");
  EXPECT_EQ(tree.fake->count("ghost", "perform AXScrollToVisible"), 1);
  // The scroll wait and the activation wait both happen, but the failure comes before any event,
  // so the 0.02 second gap is missing.
  EXPECT_EQ(poster->takePauses(), (std::vector<double>{0.3, 0.15}));
  EXPECT_TRUE(poster->events().empty());
}

}  // namespace
}  // namespace vexa
