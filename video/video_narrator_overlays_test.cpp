// Where underlines and subtitle pills land, in the render space and on the
// picture, and which of them a frame shows at a given time; and which
// recognised line an annotation's text anchors to.
#include "video/video_narrator_overlays.h"

#include <gtest/gtest.h>

#include "video/video_narrator_anchoring.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

TEST(NarrationOverlayTest, UnderlinesAndPillsArePlacedInTheRenderSpace) {
  EXPECT_EQ(underlineThickness(1080), 3.0);
  EXPECT_EQ(underlineThickness(2160), 5.4);
  EXPECT_EQ(underlineThickness(480), 3.0);

  const QRectF underline = underlineRect(QRectF(100, 200, 300, 40), 1080);
  EXPECT_EQ(underline, QRectF(100, 834, 300, 3));
  // On the picture the line's top edge lies one thickness below the text.
  EXPECT_EQ(toPictureSpace(underline, 1080), QRectF(100, 243, 300, 3));

  struct Case {
    const char* name;
    bool background;
    QPointF origin;
  } cases[] = {
      {"top-centre without a background", false, {660, 946}},
      // The band is 97.2 high: 48.6 - 40 = 8.6 is raised to 16.
      {"in the lower band with one", true, {660, 16}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(subtitleOrigin(QSizeF(600, 80), 1920, 1080, c.background), c.origin) << c.name;
}

QImage filled(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

TEST(NarrationOverlayTest, AFrameShowsItsUnderlinesAndTheFirstActivePill) {
  // A 200 × 100 render; the red pill is listed first, the blue one overlaps it in time.
  std::vector<LineRect> lines{{1.0, 2.0, underlineRect(QRectF(10, 20, 50, 10), 100), Qt::green}};
  std::vector<SubOverlay> pills{{1.0, 3.0, filled(40, 10, Qt::red), {80, 80}},
                                {2.5, 4.0, filled(40, 10, Qt::blue), {80, 80}}};
  NarrationOverlay overlay(200, 100, lines, pills);
  const QImage source = filled(200, 100, Qt::black);
  const QPoint underline(30, 20 + 10 + 3 + 1);  // one thickness below the text's bottom edge
  const QPoint pill(100, 100 - 80 - 5);         // the pill's middle, 80 up from the bottom
  struct Case {
    const char* name;
    double t;
    QColor underline;
    QColor pill;
  } cases[] = {
      {"before anything", 0.5, Qt::black, Qt::black},
      {"both start together", 1.0, Qt::green, Qt::red},
      {"the underline's last instant", 2.0, Qt::green, Qt::red},
      {"the earlier of two overlapping pills", 2.75, Qt::black, Qt::red},
      {"a pill still shown at its end", 3.0, Qt::black, Qt::red},
      {"the later pill alone", 3.5, Qt::black, Qt::blue},
      {"after everything", 4.5, Qt::black, Qt::black},
  };
  for (const auto& c : cases) {
    QImage frame = overlay(source, MediaTime::fromSeconds(c.t));
    EXPECT_EQ(QColor(frame.pixel(underline)), c.underline) << c.name;
    EXPECT_EQ(QColor(frame.pixel(pill)), c.pill) << c.name;
  }
}

TEST(NarrationOverlayTest, OnABackgroundTheFrameIsFramedAndNoUnderlineIsDrawn) {
  VideoBackgroundRenderer::Options slate;
  slate.preset = *BackgroundPresets::preset("slate");
  std::vector<LineRect> lines{{0.0, 9.0, underlineRect(QRectF(90, 40, 20, 10), 100), Qt::green}};
  NarrationOverlay overlay(200, 100, lines, {}, slate);
  QImage frame = overlay(filled(200, 100, Qt::white), MediaTime::fromSeconds(1));
  ASSERT_EQ(frame.size(), QSize(200, 100));
  EXPECT_NE(QColor(frame.pixel(1, 1)), QColor(Qt::white));  // the gradient's margin
  EXPECT_EQ(QColor(frame.pixel(100, 50)), QColor(Qt::white));  // the scaled video in the middle
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_NE(QColor(frame.pixel(x, y)), QColor(Qt::green)) << x << "," << y;
}

TEST(AnnotationAnchorTest, ExactLinesBeatEarlierPartialOnesAndCaseIsIgnored) {
  auto line = [](std::string text, int x) { return OCRElement(std::move(text), 0.9f, x, 10, 50, 20); };
  std::vector<OCRElement> menu{line("Save As\u2026", 0), line("Save", 100), line("SIGN IN to continue", 200),
                               line("Open recent", 300), line("files", 400)};
  struct Case {
    const char* name;
    std::string text;
    std::optional<double> x;
  } cases[] = {
      {"equality beats an earlier partial line", "Save", 100},
      {"both sides lower-cased", "save", 100},
      {"a partial match takes the whole line", "Sign in", 200},
      {"text across two lines matches nothing", "recent files", std::nullopt},
      {"nothing like it", "Cancel", std::nullopt},
  };
  for (const auto& c : cases) {
    auto box = matchText(menu, c.text);
    ASSERT_EQ(box.has_value(), c.x.has_value()) << c.name;
    if (box) {
      EXPECT_EQ(*box, QRectF(*c.x, 10, 50, 20)) << c.name;
    }
  }
  EXPECT_EQ(matchText({OCRElement("SAVE", 0.9f, 5, 6, 7, 8)}, "save"), QRectF(5, 6, 7, 8));
}

}  // namespace
}  // namespace vexa::VideoNarratorCoordinator
