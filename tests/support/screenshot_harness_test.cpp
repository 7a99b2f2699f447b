/*
 * Checks the harness's comparison limits, its answer to an absent reference and the size of its
 * grabs. The comparison works on plain images and needs no application; the other two tests create
 * widgets and so ask for one first. Limits are taken from the harness's constants, so the boundary
 * cases move with them.
 */
#include "tests/support/screenshot_harness.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>

#include "base/file_util.h"

namespace vexa::screens {
namespace {

QImage filled(QSize size, QRgb colour) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

TEST(ScreenshotHarnessTest, ImagesMatchWithinTheToleranceOnAllButAFewPixels) {
  const QImage reference = filled({40, 30}, qRgba(20, 20, 20, 255));
  struct Case {
    const char* name;
    QImage actual;
    bool same;
  };
  // Spots lie side by side in the top row, so at most 40 fit, and delta may reach 235 before red
  // passes 255.
  auto withSpots = [&](int spots, int delta) {
    QImage image = reference;
    for (int i = 0; i < spots; ++i) image.setPixel(i, 0, qRgba(20 + delta, 20, 20, 255));
    return image;
  };
  // With a tolerance of 24, red 44 against 20 passes on all 1200 pixels, while 45 puts every one
  // of them over.
  const Case cases[] = {
      {"identical", reference, true},
      {"faint noise everywhere", filled({40, 30}, qRgba(20 + kChannelTolerance, 20, 20, 255)), true},
      {"noise just past the tolerance everywhere", filled({40, 30}, qRgba(21 + kChannelTolerance, 20, 20, 255)),
       false},
      {"a few stray pixels", withSpots(kPixelsAllowedOff, 200), true},
      {"one stray pixel too many", withSpots(kPixelsAllowedOff + 1, 200), false},
      {"another size", filled({40, 31}, qRgba(20, 20, 20, 255)), false},
      {"another alpha", filled({40, 30}, qRgba(20, 20, 20, 0)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(sameImage(c.actual, reference)), c.same) << c.name;
}

// The update variable is cleared because a run with it set would write the reference and fail with
// another message.
TEST(ScreenshotHarnessTest, AMissingReferenceFailsAndIsNotWritten) {
  offscreenApplication();
  ::unsetenv(kUpdateVariable);
  auto dir = base::makeTempDir("vexa-screens-");
  ASSERT_TRUE(dir);
  QLabel label("grab me");
  auto result = matchesReference(label, "harness-missing-reference", dir->string());
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("VEXA_UPDATE_SCREENS=1"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(*dir / "harness-missing-reference.png"));
  std::filesystem::remove_all(*dir);
}

TEST(ScreenshotHarnessTest, GrabsArePixelForPoint) {
  offscreenApplication();
  QWidget widget;
  widget.resize(37, 21);
  QImage shot = grab(widget);
  // At ratio 2 this would be 74 by 42. The size is the telling check, since grab sets the ratio to
  // 1 itself.
  EXPECT_EQ(shot.size(), QSize(37, 21));
  EXPECT_EQ(shot.devicePixelRatio(), 1.0);
}

}  // namespace
}  // namespace vexa::screens
