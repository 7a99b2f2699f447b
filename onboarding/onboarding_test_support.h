#pragma once
// What the onboarding pages' tests share: the offscreen application with the
// main queue drained by hand, a temporary HOME, a host that records what the
// page asked of it, and a page shown on the window's background.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/main_queue.h"
#include "base/test_support.h"
#include "onboarding/onboarding_step.h"
#include "tests/support/main_queue_drain.h"
#include "tests/support/screenshot_harness.h"
#include "ui/vexa_button.h"

namespace vexa::testing {

class RecordingHost : public OnboardingHost {
 public:
  void next() override { calls.push_back("next"); }
  void back() override { calls.push_back("back"); }
  void finish() override { calls.push_back("finish"); }
  std::vector<std::string> calls;
};

class OnboardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screens::offscreenApplication();
    base::MainQueue::bindToCurrentThread();
  }

  // A press queues its action on the main queue; this runs it.
  static void press(VexaButton* button) {
    ASSERT_TRUE(button->accessibilityPerformPress()) << button->title().toStdString();
    while (base::MainQueue::drain() > 0) {
    }
  }

  template <class Predicate>
  static bool drainUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    return vexa::testing::drainUntil(done, limit);
  }

  // The page at its width on the window's black background.
  static std::unique_ptr<QWidget> framed(OnboardingStep& step) {
    PageView* page = step.view();
    page->setFixedWidth(OnboardingStep::kPageWidth);
    auto host = screens::onBackground(page, 24);
    host->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return host;
  }

  ScopedTempHome home;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

// One page, shown on the window's background and told it appeared.
template <class Step>
class PageTest : public OnboardingTest {
 protected:
  // A page made over parts of the test's own is made by the test's override.
  virtual std::unique_ptr<Step> makeStep() {
    if constexpr (std::is_default_constructible_v<Step>)
      return std::make_unique<Step>();
    else
      return nullptr;
  }

  void SetUp() override {
    OnboardingTest::SetUp();
    step = makeStep();
    step->setHost(host);
    window = framed(*step);
    step->didAppear();
  }
  void TearDown() override {
    window.reset();
    step.reset();
  }

  std::unique_ptr<Step> step;
  std::unique_ptr<QWidget> window;
};

}  // namespace vexa::testing
