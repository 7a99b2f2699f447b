/*
 * Renders widgets on Qt's offscreen platform and compares the result with stored PNG files, pixel
 * by pixel. A widget passes through grab, which lays it out and finishes its animations, then to
 * the image overload of matchesReference, which saves the shot and either rewrites the reference
 * or loads it for sameImage. The application has to exist before a widget is made, so tests call
 * offscreenApplication first.
 */
#include "tests/support/screenshot_harness.h"
#include "base/test_paths.h"

#include <QAbstractAnimation>
#include <QHBoxLayout>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleHints>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace vexa::screens {

namespace {

// The largest difference of the four channels, not their sum: (20, 20, 20, 255) against (44, 30,
// 20, 255) gives 24.
int channelDistance(QRgb a, QRgb b) {
  int d = std::abs(qRed(a) - qRed(b));
  d = std::max(d, std::abs(qGreen(a) - qGreen(b)));
  d = std::max(d, std::abs(qBlue(a) - qBlue(b)));
  return std::max(d, std::abs(qAlpha(a) - qAlpha(b)));
}

// Alpha comes first, so opaque qRgba(20, 20, 20, 255) reads "#ff141414".
std::string describe(QRgb pixel) {
  char text[32];
  std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", qAlpha(pixel), qRed(pixel), qGreen(pixel),
                qBlue(pixel));
  return text;
}

}  // namespace

QApplication& offscreenApplication() {
  // An application that already exists is returned as it is, without the settings below. Qt reads
  // the environment variables while QApplication is constructed, so they must be set before that.
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Nothing from the caller's desktop may scale the grabs.
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  ::unsetenv("QT_SCALE_FACTOR");
  ::unsetenv("QT_SCREEN_SCALE_FACTORS");
  ::unsetenv("QT_FONT_DPI");
  // QApplication keeps references to argc and argv, so both must live as long as it does.
  static int argc = 1;
  static char name[] = "vexa_screens";
  static char* argv[] = {name, nullptr};
  static auto* application = new QApplication(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  // A caret that blinks would make a grab depend on the moment it is taken.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
  return *application;
}

void settle(QWidget& widget) {
  // Finishing one animation may start another (a fade after a shrink).
  for (int round = 0; round < 8; ++round) {
    bool any = false;
    // Only animations parented to the widget or its descendants are found; one owned elsewhere
    // keeps running.
    for (auto* animation : widget.findChildren<QAbstractAnimation*>()) {
      if (animation->state() != QAbstractAnimation::Running) continue;
      any = true;
      // An endless animation has a total duration of -1 and never reaches an end, so the limit of
      // eight rounds is what stops the loop.
      animation->setCurrentTime(animation->totalDuration());
    }
    if (!any) break;
  }
}

std::vector<int> runningAnimations(QWidget& widget) {
  std::vector<int> durations;
  for (auto* animation : widget.findChildren<QAbstractAnimation*>())
    if (animation->state() == QAbstractAnimation::Running) durations.push_back(animation->totalDuration());
  std::sort(durations.begin(), durations.end());
  return durations;
}

QImage grab(QWidget& widget) {
  if (!widget.isVisible()) widget.show();
  // Showing or changing a widget only posts its layout work. Delivering it here puts the children
  // in place without an event loop, before animations are finished and pixels taken.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  settle(widget);
  QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // Changes only the ratio recorded in the image; the pixels stay as rendered.
  image.setDevicePixelRatio(1);
  return image;
}

std::unique_ptr<QWidget> onBackground(QWidget* content, int margin) {
  auto host = std::make_unique<QWidget>();
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, Qt::black);
  host->setPalette(palette);
  host->setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(host.get());
  layout->setContentsMargins(margin, margin, margin, margin);
  // The layout makes the host the parent of the content, so destroying the host deletes it. The
  // content must be on the heap and not be deleted by the caller.
  layout->addWidget(content);
  return host;
}

::testing::AssertionResult sameImage(const QImage& actualImage, const QImage& referenceImage) {
  // The loop below reads both images by the actual one's width and height, so the sizes must agree
  // first.
  if (actualImage.size() != referenceImage.size())
    return ::testing::AssertionFailure()
           << "size " << actualImage.width() << "x" << actualImage.height() << ", reference "
           << referenceImage.width() << "x" << referenceImage.height();
  QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32);
  QImage reference = referenceImage.convertToFormat(QImage::Format_ARGB32);
  int off = 0;
  int worst = 0;
  QPoint first(-1, -1);
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      int d = channelDistance(actual.pixel(x, y), reference.pixel(x, y));
      // Taken before the tolerance check, so differences that are tolerated count towards the
      // largest one too.
      worst = std::max(worst, d);
      if (d <= kChannelTolerance) continue;
      // Rows are scanned from the top, so this keeps the topmost stray pixel, the leftmost in its
      // row.
      if (off++ == 0) first = {x, y};
    }
  }
  if (off <= kPixelsAllowedOff) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << off << " pixels differ by more than " << kChannelTolerance << " (at most "
         << kPixelsAllowedOff << " may); largest difference " << worst << "; first at (" << first.x()
         << ", " << first.y() << "): " << describe(actual.pixel(first)) << ", reference "
         << describe(reference.pixel(first));
}

::testing::AssertionResult matchesReference(QWidget& widget, const std::string& name,
                                            const std::string& referenceDir) {
  return matchesReference(grab(widget), name, referenceDir);
}

::testing::AssertionResult matchesReference(const QImage& image, const std::string& name,
                                            const std::string& referenceDir) {
  namespace fs = std::filesystem;
  QImage shot = image.convertToFormat(QImage::Format_ARGB32);
  // The grab is saved before any comparison, so a failing test leaves an image to look at. A
  // folder that cannot be created shows up as a failed save.
  fs::path written = fs::path(vexa::testing::buildDir() + "/screenshots") / (name + ".png");
  std::error_code ec;
  fs::create_directories(written.parent_path(), ec);
  if (!shot.save(QString::fromStdString(written.string()), "PNG"))
    return ::testing::AssertionFailure() << "could not write " << written;

  fs::path reference = fs::path(referenceDir) / (name + ".png");
  const char* update = std::getenv(kUpdateVariable);
  // Unset, empty and "0" mean compare; any other value, even "false", rewrites the reference.
  if (update && *update && std::string(update) != "0") {
    fs::create_directories(reference.parent_path(), ec);
    if (!shot.save(QString::fromStdString(reference.string()), "PNG"))
      return ::testing::AssertionFailure() << "could not write the reference " << reference;
    return ::testing::AssertionFailure()
           << "wrote the reference " << reference << "; look at it, commit it and run again without "
           << kUpdateVariable;
  }
  QImage expected(QString::fromStdString(reference.string()));
  // An image is null when the file is absent and also when it cannot be decoded.
  if (expected.isNull())
    return ::testing::AssertionFailure() << "no reference " << reference << " (grab in " << written
                                         << "); make one with " << kUpdateVariable << "=1";
  auto same = sameImage(shot, expected);
  if (!same) return ::testing::AssertionFailure() << name << ": " << same.message() << " (grab in " << written << ")";
  return same;
}

}  // namespace vexa::screens
