#pragma once
// What the window recorder asks of the machinery that captures and encodes:
// the display as a target, and one capture at a time into an MP4 file. The
// program hands its backend (FfmpegCaptureBackend) to the recorder it makes;
// tests hand in fakes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace vexa {

// What a recording captures: a rectangle of the screen in points, with the
// scale from points to pixels (1 on X11); or one window, which the capture
// follows, at the size it had when it was picked.
struct CaptureTarget {
  enum class Kind { display, window };
  Kind kind = Kind::display;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double pointPixelScale = 1.0;
  std::uint32_t windowID = 0;  // the window's number, for a window
};

struct CaptureConfiguration {
  int width = 0;  // pixels
  int height = 0;
  bool showsCursor = true;
  int maximumFramesPerSecond = 30;
  bool capturesAudio = true;  // the system's sound
  bool captureMicrophone = false;
};

class CaptureBackend {
 public:
  struct Callbacks {
    // The capture ended without a stop (the display lost, a write error
    // such as a full disk, an encoder failure); the file has its trailer.
    std::function<void(const std::string& description)> stoppedByItself;
    // The file could not be written; the capture's own end follows.
    std::function<void(const std::string& description)> outputFailed;
  };

  virtual ~CaptureBackend() = default;

  virtual bool captureAllowed() = 0;
  virtual Result<CaptureTarget> displayTarget() = 0;
  // Nothing once frames flow into the file; else "setup failed: …" or
  // "capture failed: …".
  virtual std::optional<std::string> start(const CaptureTarget& target, const CaptureConfiguration& configuration,
                                           const std::string& path, Callbacks callbacks) = 0;
  // Returns once the file has its trailer: nothing, or the error's text. A
  // capture that had already ended by itself answers why, and its
  // stoppedByItself still comes.
  virtual std::optional<std::string> stop() = 0;
  // Whether the file opens as a video with a video stream in it.
  virtual bool holdsVideo(const std::string& path) = 0;
};

}  // namespace vexa
