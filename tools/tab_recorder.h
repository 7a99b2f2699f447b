#pragma once
// The automation browser's tab recorder as the "recording" and "session"
// tools reach it: the shared CDPBridge's, unless a test installs another
// (platform::install<TabRecorder>).
#include <memory>

#include "base/json.h"

namespace vexa::tools {

class TabRecorder {
 public:
  virtual ~TabRecorder() = default;
  // The automation browser runs, so its tab can be recorded.
  virtual bool isRunning() = 0;
  virtual bool isRecording() = 0;
  // {"status": "recording", "path", "transport", "fps"} or {"error"}.
  virtual json startTabRecording(int fps, int quality) = 0;
  // {"status": "saved", "path", "frames", "duration_seconds", "sizeBytes", "transport"} or {"error"}.
  virtual json stopTabRecording() = 0;
};

// The installed recorder, else the automation browser's.
std::shared_ptr<TabRecorder> tabRecorder();

}  // namespace vexa::tools
