#pragma once
// Frames of the screen for recordings: the display's rectangle and a source
// that reads it, on a connection of its own, as 32-bit BGRA pixels.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "base/result.h"

namespace vexa::platform {

// Pixels of the root window.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A rectangle in root coordinates, top-left origin.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The application that owns a shareable window.
struct ShareableApplication {
  pid_t processID = 0;
  std::string bundleIdentifier;  // the registry's id, else the WM_CLASS class
  std::string applicationName;   // the registry's name, else the WM_CLASS class
};

struct ShareableWindow {
  std::uint32_t windowID = 0;  // the X window
  ScreenRect frame;            // the client area, without decorations
  std::optional<std::string> title;
  bool isOnScreen = false;
  std::optional<ShareableApplication> owningApplication;
};

struct ShareableDisplay {
  std::uint32_t displayID = 0;  // the RandR monitor's index
  ScreenRect bounds;
};

// What could be captured: the client windows bottom to top, the monitors
// with the primary one first.
struct ShareableContent {
  std::vector<ShareableWindow> windows;
  std::vector<ShareableDisplay> displays{};
};

// An image as read from the server: 32-bit BGRA, rows without padding.
struct CapturedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Reads the rectangle into `bgra` (width × height × 4 bytes, rows without
  // padding), with the pointer drawn in when asked; an error once the
  // display is gone.
  virtual Result<void> grab(std::uint8_t* bgra) = 0;
  // Keeps the screen saver from blanking what is being recorded.
  virtual void resetScreenSaver() = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Whether the display answers and its pixels can be read.
  virtual bool captureAllowed() = 0;
  // The primary monitor's rectangle, or the whole screen without monitors.
  virtual Result<PixelRect> displayRect() = 0;
  virtual Result<std::unique_ptr<FrameSource>> openFrames(const PixelRect& rect, bool showsCursor) = 0;
  // Frames of one window's own drawable, wherever it moves, each the given
  // size: a window resized since is scaled into it with black bars; once the
  // window is gone the grab fails with "window closed".
  virtual Result<std::unique_ptr<FrameSource>> openWindowFrames(std::uint32_t windowID, int width, int height,
                                                                bool showsCursor) = 0;
  virtual Result<ShareableContent> shareableContent() = 0;
  // The window alone, from its own drawable, without the pointer.
  virtual Result<CapturedImage> captureWindow(std::uint32_t windowID) = 0;
  // The root window's pixels in the rectangle, without the pointer.
  virtual Result<CapturedImage> captureScreen(const PixelRect& rect) = 0;
};

}  // namespace vexa::platform
