/*
 * Drives the manager with a fake key facility and a clock moved by hand, and checks registration,
 * debouncing, replacement and failures. A press goes from the fake through the installed handler
 * to the main queue, which is bound to the test's own thread, so an action runs only once the test
 * drains the queue.
 */
#include "ui/hot_key_manager.h"

#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "base/main_queue.h"
#include "platform/fake/fake_hot_keys.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using platform::FakeHotKeys;

// Each test's manager runs on a clock the test moves, started far past the
// last press of any earlier test.
class HotKeyManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::MainQueue::bindToCurrentThread();
    // Static, so it carries over from test to test: 1000001000 first, then 1000002000. A new
    // manager's last press is at 0, so a clock this large also lets the first press through.
    static double epoch = 1.0e9;
    epoch += 1000;
    start = epoch;
    now = start;
  }
  void TearDown() override {
    // Unregistering clears the action first, so a task left in the queue finds nothing to call
    // when it is drained.
    manager.unregister();
    base::MainQueue::drain();
  }
  void pressAt(double seconds, std::optional<platform::HotKeyId> id = std::nullopt) {
    now = start + seconds;
    keys->press(id);
  }

  testing::LogCapture log;
  std::shared_ptr<FakeHotKeys> keys = std::make_shared<FakeHotKeys>();
  platform::ScopedBackend<platform::HotKeys> backend{keys};
  double start = 0, now = 0;
  // Declared after the backend and the clock, so it is built once both exist and destroyed before
  // them.
  HotKeyManager manager{[this] { return now; }};
};

TEST_F(HotKeyManagerTest, RegistersCtrlAltRUnderItsOwnId) {
  manager.registerKey([] {});
  ASSERT_TRUE(keys->registered);
  EXPECT_EQ(keys->registered->signature, 0x56455841u) << "'VEXA', V in the top byte";
  EXPECT_EQ(keys->registered->id, 1u);
  EXPECT_EQ(keys->combo.keysym, 'r');
  EXPECT_EQ(keys->combo.modifiers, platform::HotKeyCombo::control | platform::HotKeyCombo::alt);
  EXPECT_TRUE(log.contains("[hotkey] Ctrl+Alt+R registered for toggle-recording"));
}

TEST_F(HotKeyManagerTest, PressesWithinTheDebounceAreDroppedAndTheActionRunsOnTheMainQueue) {
  int fired = 0;
  manager.registerKey([&] { ++fired; });
  pressAt(0);
  EXPECT_EQ(fired, 0) << "the action never runs inside the handler";
  base::MainQueue::drain();
  EXPECT_EQ(fired, 1);

  pressAt(0.3);
  base::MainQueue::drain();
  EXPECT_EQ(fired, 1);
  std::string text = log.text();
  auto at = text.find("[hotkey] debounced (");
  ASSERT_NE(at, std::string::npos) << text;
  int ms = std::stoi(text.substr(at + std::string("[hotkey] debounced (").size()));
  // Near 1e9 a double cannot hold 0.3 s exactly, and the logged number is cut, not rounded, so it
  // may read 299 or 300.
  EXPECT_GE(ms, 299);
  EXPECT_LE(ms, 300);
  EXPECT_NE(text.find(std::to_string(ms) + "ms since last)"), std::string::npos);

  // This is only 0.2 s after the dropped press, which shows that a dropped press does not extend
  // the wait.
  pressAt(0.5);
  base::MainQueue::drain();
  EXPECT_EQ(fired, 2) << "0.5 s after the press that fired";

  // At 3 s the debounce is long over, so only the id can be what rejects this press.
  pressAt(3.0, platform::HotKeyId{HotKeyManager::signatureCode("VEXA"), 2});
  base::MainQueue::drain();
  EXPECT_EQ(fired, 2) << "another id";
  EXPECT_EQ(testing::occurrences(log.text(), "debounced"), 1u) << "ignored without a line";
}

TEST_F(HotKeyManagerTest, RegisteringAgainKeepsOneKeyOneListenerAndTheNewerAction) {
  int older = 0, newer = 0;
  manager.registerKey([&] { ++older; });
  manager.registerKey([&] { ++newer; });
  EXPECT_EQ(keys->keysRegistered, 1);
  EXPECT_EQ(keys->handlersInstalled, 1);
  pressAt(0);
  base::MainQueue::drain();
  EXPECT_EQ(older, 0);
  EXPECT_EQ(newer, 1);
}

TEST_F(HotKeyManagerTest, FailuresAreLoggedAndNoPressArrives) {
  struct Case {
    const char* name;
    std::optional<std::string> installFailure, registerFailure;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"no display", "cannot open the X display (DISPLAY is not set)", std::nullopt,
       "[ERROR][hotkey] InstallEventHandler failed: cannot open the X display (DISPLAY is not set)"},
      {"held by another client", std::nullopt, "10", "[ERROR][hotkey] XGrabKey failed: 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys->installFailure = c.installFailure;
    keys->registerFailure = c.registerFailure;
    int fired = 0;
    manager.registerKey([&] { ++fired; });
    pressAt(10);
    base::MainQueue::drain();
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    // The log gathers over both cases, so neither may have written the success line.
    EXPECT_FALSE(log.contains("registered for toggle-recording"));
  }
}

}  // namespace
}  // namespace vexa
