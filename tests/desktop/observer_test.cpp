// The change observer over AT-SPI events of the Qt form.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "ax/ax_observer_bridge.h"
#include "tests/desktop/desktop_fixture.h"

namespace vexa::testing {
namespace {

using namespace std::chrono_literals;

// Each test starts with the form running and name_ holding its name field, the one that burst()
// writes to.
class ObserverTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    launched(desktop_->launchFormFixture());
    if (HasFatalFailure()) return;
    // When the wait runs out, the last scan comes back without the field, and the ASSERT below
    // ends the set-up.
    auto form = scanWhen(pid(), [](const ScanResult& scan) { return tool(scan, "fill_name") != nullptr; });
    auto field = tool(form, "fill_name");
    ASSERT_NE(field, nullptr);
    name_ = field->elementRef;
  }

  // Changes the form's name field `count` times, `gap` apart.
  std::thread burst(int count, std::chrono::milliseconds gap, platform::AXElementRef field = nullptr) {
    // No field given means the one in the observed form.
    if (!field) field = name_;
    // Captures by value, so the thread uses nothing of the fixture. The caller has to join it.
    return std::thread([field, count, gap] {
      for (int i = 0; i < count; ++i) {
        // A different text each time ("burst 0", "burst 1"), so every write is a real change;
        // repeating one text might raise no event.
        field->setAttributeValue("AXValue", "burst " + std::to_string(i));
        std::this_thread::sleep_for(gap);
      }
    });
  }

  std::string log() {
    // Lines still waiting to be written would be missing from the file.
    Log::flush();
    std::ifstream in(home_.path() / "vexa.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  platform::AXElementRef name_;
};

TEST_F(ObserverTest, EveryNotificationRegistersAndEventsArrive) {
  // Atomic, because the callback may run on another thread than the test.
  std::atomic<int> notifications = 0;
  std::unique_ptr<platform::AXObserver> observer;
  auto accessibility = platform::get<platform::Accessibility>();
  ASSERT_EQ(accessibility->createObserver(pid(), [&](const std::string&) { ++notifications; }, observer),
            platform::AXError::success);
  auto app = accessibility->applicationElement(pid());
  for (const auto& name : AXObserverBridge::observedNotifications())
    EXPECT_EQ(observer->addNotification(app, name), platform::AXError::success) << name;

  burst(10, 30ms).join();
  // At least ten, as one write may raise more than one event.
  EXPECT_TRUE(eventually([&] { return notifications >= 10; }, 5s)) << notifications;

  for (const auto& name : AXObserverBridge::observedNotifications()) observer->removeNotification(app, name);
  // Counted after the removal; the pause below gives stray events time to arrive before the
  // comparison.
  int before = notifications;
  burst(3, 30ms).join();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(notifications, before);
}

TEST_F(ObserverTest, ABurstOfChangesSignalsOnceAfterItSettles) {
  AXObserverBridge bridge(pid());
  bridge.start();
  EXPECT_NE(log().find("Started observing pid " + std::to_string(pid())), std::string::npos);
  EXPECT_EQ(log().find("Failed to register"), std::string::npos) << log();

  // Changes 30 ms apart keep pushing the signal back: nothing mid-burst...
  auto changes = burst(20, 30ms);
  EXPECT_FALSE(bridge.waitForChange(300ms));
  // ...and one signal once the burst is over and quiet.
  EXPECT_TRUE(bridge.waitForChange(3s));
  changes.join();
  // The signal was used up by the wait before; a second one would mean that the burst was not
  // merged.
  EXPECT_FALSE(bridge.waitForChange(500ms));
  bridge.stop();
}

TEST_F(ObserverTest, ChangesInAnotherApplicationDoNotCount) {
  auto other = desktop_->launchFormFixture();
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(waitForWindow(other->pid()));
  auto otherForm = scanWhen(other->pid(), [](const ScanResult& scan) { return tool(scan, "fill_name") != nullptr; });
  auto otherField = tool(otherForm, "fill_name");
  ASSERT_NE(otherField, nullptr);

  AXObserverBridge bridge(pid());
  // The loop below stops at the first second without a signal, and after ten rounds at the latest.
  bridge.start();
  // The observed form loses focus to the other one; its own late events
  // must be over before the other application's changes are watched.
  for (int i = 0; i < 10 && bridge.waitForChange(1s); ++i) {
  }
  auto changes = burst(5, 30ms, otherField->elementRef);
  EXPECT_FALSE(bridge.waitForChange(1s));
  changes.join();
  // TearDown() stops only app_, so this second form has to be ended here.
  DesktopSession::stop(*other);
}

}  // namespace
}  // namespace vexa::testing
