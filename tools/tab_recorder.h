#pragma once
// The automation browser's tab recorder as the "recording" and "session"
// tools reach it (ToolServices::tabRecorder); their tests hand in a fake.
#include "base/json.h"

namespace vexa {
class CDPBridge;
}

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

// The tab recording of a browser session: the program's is the automation
// Chrome's.
class SessionTabRecorder final : public TabRecorder {
 public:
  explicit SessionTabRecorder(CDPBridge& session) : session_(session) {}
  bool isRunning() override;
  bool isRecording() override;
  json startTabRecording(int fps, int quality) override;
  json stopTabRecording() override;

 private:
  CDPBridge& session_;
};

}  // namespace vexa::tools
