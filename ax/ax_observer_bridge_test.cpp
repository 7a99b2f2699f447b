#include "ax/ax_observer_bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ax/ax_test_support.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::FakeTree;

TEST(AXObserverBridgeTest, ABurstSettlesIntoOneSignal) {
  FakeTree tree(FakeTree::single({{"role", "AXApplication"}}));
  AXObserverBridge bridge(1);
  bridge.start();
  EXPECT_EQ(tree.fake->registeredNotifications(1).size(), 32u);

  auto waiter = std::async(std::launch::async, [&] { return bridge.waitForChange(2s); });
  std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 10; ++i) {
    tree.fake->notify(1, "AXValueChanged");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(waiter.get());
  // The burst gave exactly one signal, and it was taken.
  EXPECT_FALSE(bridge.waitForChange(300ms));

  bridge.stop();
  EXPECT_TRUE(tree.fake->registeredNotifications(1).empty());
}

TEST(AXObserverBridgeTest, FailedStartOnlyTimesOut) {
  FakeTree tree(FakeTree::single({{"role", "AXApplication"}}));
  tree.fake->setObserverCreationFails(true);
  AXObserverBridge bridge(1);
  bridge.start();
  EXPECT_FALSE(bridge.waitForChange(50ms));
  bridge.stop();
}

}  // namespace
}  // namespace vexa
