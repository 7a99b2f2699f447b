#pragma once
// Reference images for the windows' tests. A test grabs a widget offscreen at
// device pixel ratio 1 (a point is a pixel), writes the grab to
// build/screenshots/<name>.png and compares it with testdata/screens/<name>.png
// beside the test.
//
// A reference is made on purpose, never by the test itself: run the test with
// VEXA_UPDATE_SCREENS=1, look at the image it wrote into testdata/screens/,
// and commit it. Such a run still fails, so an update never passes unseen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSize>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

namespace vexa::screens {

// How far a grab may stray from its reference: each channel of a pixel within
// kChannelTolerance (of 255), and no more than kPixelsAllowedOff pixels beyond.
inline constexpr int kChannelTolerance = 24;
inline constexpr int kPixelsAllowedOff = 12;

inline constexpr const char* kUpdateVariable = "VEXA_UPDATE_SCREENS";

// The process's application on Qt's offscreen platform at ratio 1, with one
// fixed widget style so that grabs match across machines.
QApplication& offscreenApplication();

// Jumps every running animation of the widget and its children to its end,
// so that a grab shows the settled look without waiting.
void settle(QWidget& widget);

// The durations, in milliseconds, of the widget's running animations and its
// children's, shortest first.
std::vector<int> runningAnimations(QWidget& widget);

// Settles, lays out and grabs the widget at ratio 1.
QImage grab(QWidget& widget);

// The controls are transparent: a window's black background behind them,
// `margin` pixels around.
std::unique_ptr<QWidget> onBackground(QWidget* content, int margin = 12);

// Compares two images under the thresholds above; the message names the
// first difference.
::testing::AssertionResult sameImage(const QImage& actual, const QImage& reference);

// Grabs the widget, writes the grab and compares it with its reference in
// `referenceDir` (the test's testdata/screens folder).
::testing::AssertionResult matchesReference(QWidget& widget, const std::string& name,
                                            const std::string& referenceDir);
// The same for an image drawn without a widget (an icon).
::testing::AssertionResult matchesReference(const QImage& image, const std::string& name,
                                            const std::string& referenceDir);

}  // namespace vexa::screens
