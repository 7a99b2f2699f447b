/*
 * Checks the background page against a fake permission backend and the real user defaults. The
 * first test follows a preset from storage to the highlighted swatch, then from a click back to
 * storage and the label colours. The second switches the fake's screen recording permission and
 * watches both the row and the links the page asks to open. The last one renders a lone swatch and
 * reads pixels from the picture.
 */
#include "onboarding/background_step.h"

#include <QMouseEvent>
#include <QTest>

#include "base/user_defaults.h"
#include "onboarding/onboarding_test_support.h"
#include "platform/fake/fake_permissions.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

class BackgroundStepTest : public testing::OnboardingTest {
 protected:
  // Declared before the backend because members are built in declaration order and the backend is
  // initialised from this pointer.
  std::shared_ptr<platform::FakePermissions> fake = std::make_shared<platform::FakePermissions>();
  platform::ScopedBackend<platform::Permissions> backend{fake};

  static std::vector<std::string> selected(BackgroundStep& page) {
    std::vector<std::string> ids;
    for (auto* swatch : page.swatches())
      if (swatch->isSelected()) ids.push_back(swatch->presetID());
    return ids;
  }
};

TEST_F(BackgroundStepTest, TheStoredDefaultIsHighlightedAndAClickStoresAndMovesIt) {
  {
    BackgroundStep page;
    auto framedPage = framed(page);
    ASSERT_EQ(page.swatches().size(), 9u);
    EXPECT_EQ(selected(page), std::vector<std::string>{"slate"});
    // Three rows of three, about 174.67 wide, 14 apart; the row 18 below.
    auto* first = page.swatches()[0];
    auto* second = page.swatches()[1];
    auto* fourth = page.swatches()[3];
    EXPECT_NEAR(first->width(), 174.67, 1);
    // QRect::right() is x + width - 1, so the extra 1 turns the difference into the true gap;
    // bottom() below works the same way.
    EXPECT_NEAR(second->x() - first->geometry().right() - 1, 14, 1);
    EXPECT_EQ(fourth->x(), 0);
    EXPECT_NEAR(fourth->y() - first->geometry().bottom() - 1, 14, 1);
    EXPECT_EQ(page.screenRecordRow()->y() - page.swatches()[8]->geometry().bottom() - 1, 18);

    auto* target = page.swatches()[4];
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(selected(page), std::vector<std::string>{target->presetID()});
    EXPECT_EQ(base::UserDefaults::standard().string(BackgroundPresets::kDefaultPresetKey), target->presetID());
    EXPECT_EQ(target->nameLabel()->text().colour, VexaUI::textPrimary());
    EXPECT_EQ(first->nameLabel()->text().colour, VexaUI::textSecondary());
  }
  // The first page is gone by now, so the page built next starts from an id that matches no preset
  // and highlights nothing.
  base::UserDefaults::standard().set(BackgroundPresets::kDefaultPresetKey, "no-such-preset");
  BackgroundStep page;
  EXPECT_TRUE(selected(page).empty());
}

TEST_F(BackgroundStepTest, TheScreenRecordingRowFollowsThePermissionAndAClickOpensThePaneOnlyWhenMissing) {
  BackgroundStep page;
  EXPECT_FALSE(page.screenRecordRow()->granted());
  fake->screenRecording = true;
  QTest::qWait(1300);  // the page's own one-second refresh, no click
  EXPECT_TRUE(page.screenRecordRow()->granted());

  page.requestScreenRecording();
  // This wait is meant to run out: with the permission granted, a whole second must pass without a
  // link.
  EXPECT_FALSE(drainUntil([&] { return !fake->openedLinks().empty(); }, 1s));
  fake->screenRecording = false;
  page.requestScreenRecording();
  ASSERT_TRUE(drainUntil([&] { return !fake->openedLinks().empty(); }, 10s));
  EXPECT_EQ(fake->openedLinks(), std::vector<std::string>{BackgroundStep::kScreenRecordingPane});
  EXPECT_FALSE(page.screenRecordRow()->granted());
}

TEST_F(BackgroundStepTest, AGradientOfAngleZeroRunsLeftToRight) {
  BackgroundPreset flat{"flat", "Flat", {0, 0, 0}, {1, 1, 1}, 0};
  QWidget parent;
  BackgroundSwatch swatch(flat, &parent);
  swatch.resize(174, 100);
  EXPECT_EQ(swatch.gradientStart(), QPointF(0, BackgroundSwatch::kCardHeight / 2.0));
  EXPECT_EQ(swatch.gradientEnd(), QPointF(174, BackgroundSwatch::kCardHeight / 2.0));
  QImage image = swatch.grab().toImage();
  // From black to white over 174 pixels, x = 4 should be near grey 6 and x = 170 near 249; the
  // limits leave room for drawing at the edges.
  EXPECT_LT(qGray(image.pixel(4, 36)), 40);
  EXPECT_GT(qGray(image.pixel(170, 36)), 215);
  EXPECT_NEAR(qGray(image.pixel(87, 10)), qGray(image.pixel(87, 60)), 2) << "no change from top to bottom";
}

}  // namespace
}  // namespace vexa
