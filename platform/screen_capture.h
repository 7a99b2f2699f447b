#pragma once
// Frames of the screen for recordings: the display's rectangle and a source
// that reads it, on a connection of its own, as 32-bit BGRA pixels.
#include <cstdint>
#include <memory>

#include "base/result.h"

namespace vexa::platform {

// Pixels of the root window.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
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
};

}  // namespace vexa::platform
