// The feature print's distance against the reader's merge distance: screens
// that only differ in a corner stay below it, another screen lies above it.
#include "video/feature_printer.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPolygon>
#include <string>
#include <vector>

#include "recording/recognition_test_support.h"
#include "video/video_reader.h"

namespace vexa {
namespace {

// The tests fill this by position (lines, pointer, clock, dark), so reordering the fields would
// change which screen an initialiser describes.
struct Screen {
  std::vector<std::string> lines;
  QPoint pointer{640, 400};
  std::string clock = "10:41";
  bool dark = false;
};

// A desktop of 1280 × 800: a menu bar with a clock, a window of text and the
// pointer's arrow.
QImage draw(const Screen& screen) {
  // Drawing text needs Qt's font system and with it a GUI application object, so this comes before
  // the first use of a font.
  testing::offscreenGui();
  QImage image(1280, 800, QImage::Format_ARGB32);
  image.fill(screen.dark ? QColor(30, 30, 36) : QColor(236, 238, 242));
  QPainter painter(&image);
  painter.fillRect(0, 0, 1280, 28, QColor(250, 250, 250));
  QFont font("DejaVu Sans");
  font.setPixelSize(15);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(20, 19, "Files   Edit   View   Window");
  painter.drawText(1200, 19, QString::fromStdString(screen.clock));
  painter.fillRect(120, 80, 1040, 640, screen.dark ? QColor(48, 48, 56) : Qt::white);
  font.setPixelSize(22);
  painter.setFont(font);
  painter.setPen(screen.dark ? Qt::white : Qt::black);
  // Baselines run 140, 180, 220 and so on. The window ends at y = 720, so fifteen lines fit, the
  // last at 700.
  int baseline = 140;
  for (const auto& line : screen.lines) {
    painter.drawText(160, baseline, QString::fromStdString(line));
    baseline += 40;
  }
  // The arrow spans about 16 × 26 pixels. A cell of the 64 × 64 print covers 20 × 12.5 pixels of
  // this screen, so the pointer touches only a few cells.
  QPolygon arrow;
  arrow << QPoint(0, 0) << QPoint(0, 22) << QPoint(6, 16) << QPoint(11, 26) << QPoint(14, 24) << QPoint(9, 15)
        << QPoint(16, 15);
  arrow.translate(screen.pointer);
  painter.setPen(Qt::white);
  painter.setBrush(Qt::black);
  painter.drawPolygon(arrow);
  return image;
}

// gtest's ASSERT macros need a function that returns void, hence EXPECT. A missing distance
// becomes -1, which would pass the comparison for equal screens, so the has_value check is what
// makes that case fail.
float distanceBetween(const Screen& a, const Screen& b) {
  auto first = FeaturePrinter::print(draw(a));
  auto second = FeaturePrinter::print(draw(b));
  EXPECT_TRUE(first && second);
  auto d = FeaturePrinter::distance(*first, *second);
  EXPECT_TRUE(d.has_value());
  return d.value_or(-1);
}

const std::vector<std::string> kInbox = {"Inbox", "Quarterly numbers are in", "Lunch on Friday?",
                                         "Your order has shipped", "Re: design review notes"};
const std::vector<std::string> kSettings = {"Settings", "Appearance", "Notifications", "Privacy and security",
                                            "Keyboard shortcuts", "About this computer"};

TEST(FeaturePrinter, CornerChangesStayBelowTheMergeDistanceAndOtherScreensAbove) {
  Screen inbox{kInbox};
  Screen moved = inbox;
  moved.pointer = QPoint(980, 610);
  Screen ticked = inbox;
  ticked.clock = "10:42";
  Screen both = moved;
  both.clock = "10:42";
  Screen blank{{}};
  Screen blankMoved{{}, QPoint(200, 700)};
  Screen settings{kSettings};
  // Without its first two lines the list still starts at baseline 140, so the three that remain
  // move up by 80 pixels.
  Screen scrolled{std::vector<std::string>(kInbox.begin() + 2, kInbox.end())};
  Screen darkInbox{kInbox, inbox.pointer, inbox.clock, true};

  struct Case {
    const char* name;
    const Screen& a;
    const Screen& b;
    bool same;
  };
  const Case cases[] = {
      {"identical", inbox, inbox, true},
      {"pointer moved", inbox, moved, true},
      {"clock digit changed", inbox, ticked, true},
      {"pointer and clock", inbox, both, true},
      {"pointer on a blank page", blank, blankMoved, true},
      {"another page", inbox, settings, false},
      {"the page scrolled", inbox, scrolled, false},
      {"dark mode", inbox, darkInbox, false},
      {"blank and filled", blank, inbox, false},
  };
  for (const auto& c : cases) {
    float d = distanceBetween(c.a, c.b);
    // The margins keep each case well away from the limit. With the merge distance of 0.12 named
    // in feature_printer.cpp they lie at 0.08 and 0.18, which sqrt(3 × share) reaches at about 9
    // and 44 fully changed cells of 4096.
    if (c.same)
      EXPECT_LT(d, VideoReader::defaultMergeDistance * 2 / 3) << c.name;
    else
      EXPECT_GT(d, VideoReader::defaultMergeDistance * 3 / 2) << c.name;
  }
}

TEST(FeaturePrinter, NoPrintOfNothingAndNoDistanceBetweenUnlikePrints) {
  EXPECT_FALSE(FeaturePrinter::print(QImage()).has_value());
  FeaturePrint one{{0.5f}};
  FeaturePrint two{{0.5f, 0.5f}};
  EXPECT_FALSE(FeaturePrinter::distance(one, two).has_value());
  // Two empty prints agree in size, so it is the check for emptiness that refuses them.
  EXPECT_FALSE(FeaturePrinter::distance(FeaturePrint{}, FeaturePrint{}).has_value());
  // A picture of any size prints to the same size.
  auto small = FeaturePrinter::print(QImage(3, 2, QImage::Format_ARGB32));
  auto wide = FeaturePrinter::print(draw(Screen{kInbox}));
  ASSERT_TRUE(small && wide);
  EXPECT_TRUE(FeaturePrinter::distance(*small, *wide).has_value());
}

}  // namespace
}  // namespace vexa
