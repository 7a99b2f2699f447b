#pragma once
// Still images of one application's window, named by its process: the
// shareable content's view of the application and the image that comes back.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace vexa {

// One application as the shareable content shows it.
struct ShareableAppTarget {
  pid_t processID = 0;  // the owner of the main window; may differ from the pid asked for
  std::string bundleIdentifier;
  std::string applicationName;
  platform::ShareableApplication runningApplication;
  platform::ShareableDisplay display;
  std::vector<platform::ShareableWindow> windows;
  std::vector<platform::ShareableWindow> onScreenWindows;
};

struct CaptureSize {
  double width = 0;
  double height = 0;
  bool operator==(const CaptureSize&) const = default;
};

struct AppScreenshot {
  std::string imageData;  // PNG
  CaptureSize windowSize;  // points
  CaptureSize imageSize;   // pixels, as worked out per capture way
};

// "{{x, y}, {w, h}}", as rectangles are written in the log.
std::string rectangleText(const platform::ScreenRect& rect);

// The image as PNG; empty when it cannot be encoded.
std::string encodePng(const platform::CapturedImage& image);

// The display image cut to the window's frame (both in root coordinates,
// the image's top-left at the display's origin), clipped to the image; the
// whole image when nothing of it is left.
platform::CapturedImage cropToWindow(const platform::CapturedImage& display, const platform::ScreenRect& frame,
                                     const platform::ScreenRect& bounds, double scale);

}  // namespace vexa
