/*
 * Drives the welcome page through its buttons and check box and looks at three results: the gate
 * note, the stored key and the calls the recording host received. Further tests cover a host or
 * page that is gone while its buttons are pressed or still referred to. The last one compares the
 * page with reference pictures, before and after the gate note shows.
 */
#include "onboarding/welcome_step.h"

#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "base/user_defaults.h"
#include "onboarding/onboarding_test_support.h"

namespace vexa {
namespace {

using testing::RecordingHost;

class WelcomeStepTest : public testing::PageTest<WelcomeStep> {
 protected:
  // click() acts like the user's click and emits clicked, so the page's handler runs; setChecked
  // would skip it.
  void tick() { step->agreementCheckbox()->click(); }
  std::optional<json> stored() { return base::UserDefaults::standard().value(WelcomeStep::termsKey); }
  // Asks about visibility relative to the page's view, so the answer doesn't depend on the window
  // being on screen.
  bool noteShown() { return step->gateNote()->isVisibleTo(step->view()); }
};

TEST_F(WelcomeStepTest, GetStartedWaitsForTheBoxThenStoresTheKeyAndMovesOn) {
  EXPECT_FALSE(step->showsHeader());
  EXPECT_EQ(step->contentTopInset(), 24);
  EXPECT_EQ(step->primary()->title(), "Get started");
  EXPECT_EQ(step->back(), nullptr);
  EXPECT_FALSE(step->agreementCheckbox()->isChecked());
  EXPECT_FALSE(noteShown());

  press(step->primary());
  EXPECT_TRUE(noteShown());
  EXPECT_EQ(step->gateNote()->text().text, QString::fromUtf8("Tick \u201cI understand\u201d to continue."));
  EXPECT_EQ(step->gateNote()->text().colour, VexaUI::warning());
  EXPECT_TRUE(host->calls.empty());
  EXPECT_FALSE(stored());

  tick();
  EXPECT_FALSE(noteShown());
  EXPECT_FALSE(stored()) << "only Get started writes the key";
  press(step->primary());
  EXPECT_EQ(stored(), json(true));
  EXPECT_EQ(host->calls, std::vector<std::string>{"next"});
}

TEST_F(WelcomeStepTest, TickUntickAndPressStoresNothing) {
  tick();
  tick();
  press(step->primary());
  EXPECT_TRUE(noteShown());
  EXPECT_FALSE(stored());
  EXPECT_TRUE(host->calls.empty());
}

TEST_F(WelcomeStepTest, StoredKeyTicksTheBoxWhenThePageAppearsAndUntickingNeverClearsIt) {
  base::UserDefaults::standard().set(WelcomeStep::termsKey, true);
  // Forced on so that the check below proves didAppear hides it.
  step->gateNote()->show();
  step->didAppear();
  EXPECT_TRUE(step->agreementCheckbox()->isChecked());
  EXPECT_FALSE(noteShown());

  // This click unticks the box and the key must stay. The next one ticks it again, so that the
  // press gets past the gate.
  tick();
  EXPECT_EQ(stored(), json(true));
  tick();
  press(step->primary());
  EXPECT_EQ(host->calls, std::vector<std::string>{"next"});
}

TEST_F(WelcomeStepTest, ButtonsOfAPageWhoseHostIsGoneDoNothing) {
  tick();
  host.reset();
  // The box is ticked, so the press goes all the way to the host lookup and must cope with finding
  // none.
  press(step->primary());
  EXPECT_FALSE(noteShown());

  // A page with a Back button: the base's own next and back.
  struct Paged : OnboardingStep {
    Paged() : OnboardingStep("Next", true) {}
  } paged;
  auto other = std::make_shared<RecordingHost>();
  paged.setHost(other);
  press(paged.back());
  press(paged.primary());
  EXPECT_EQ(other->calls, (std::vector<std::string>{"back", "next"}));
  EXPECT_EQ(paged.back()->width(), 110);
  other.reset();
  // Nothing is left to record these two presses; the test passes if they return.
  press(paged.back());
  press(paged.primary());
}

TEST_F(WelcomeStepTest, ButtonsOutlivingTheirPageDoNothing) {
  QPointer<VexaButton> primary = step->primary();
  // With the window as its parent, the button can't be deleted as a child of the page's view. The
  // QPointer turns null only if the page deletes the button itself.
  primary->setParent(window.get());
  step.reset();
  ASSERT_FALSE(primary) << "the page takes its buttons with it";
}

TEST_F(WelcomeStepTest, FirstRunAndGatePagesMatchTheirReferences) {
  // The logo is centred on a page 552 wide: (552 - 88) / 2 = 232.
  EXPECT_EQ(step->logo()->geometry(), QRect(232, 4, 88, 88));
  ASSERT_TRUE(step->logo()->picture());
  EXPECT_TRUE(screens::matchesReference(*window, "onboarding-welcome-page", vexa::testing::testDataDir() + "/screens"));
  press(step->primary());
  EXPECT_TRUE(
      screens::matchesReference(*window, "onboarding-welcome-gate-page", vexa::testing::testDataDir() + "/screens"));
}

}  // namespace
}  // namespace vexa
