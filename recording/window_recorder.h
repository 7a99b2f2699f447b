#pragma once
// The one screen recorder of the process: records the display (or, through
// the window picker, one window) into "<stem>.mp4" with the action log
// beside it, keeps the recording clock and a sleep inhibitor in step, and
// announces every change of state as "com.vexa.recording.stateChanged".
//
// Start, stop and the microphone restart take turns: one runs at a time,
// and a stop that answered its time-out keeps the turn until its clean-up
// has run, so the next recording never loses its log or clock to it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/semaphore.h"
#include "platform/sleep_inhibitor.h"
#include "recording/capture_backend.h"

namespace vexa {

class WindowRecorder {
 public:
  static constexpr const char* stateChangedNotification = "com.vexa.recording.stateChanged";
  static constexpr const char* kPermissionDenied =
      "Screen Recording permission denied. Vexa cannot capture the X display \u2014 run it in an X11 session "
      "(DISPLAY set), then try again.";

  using SteadyClock = std::chrono::steady_clock;

  // What the recorder needs of the world; tests run it in virtual time.
  struct Environment {
    std::shared_ptr<CaptureBackend> backend;
    std::function<double()> freeDiskSpaceGB;
    std::function<SteadyClock::time_point()> now;
    std::function<std::int64_t()> unixSeconds;
    // Waits at most `limit` for the signal; whether it came.
    std::function<bool(base::Semaphore&, std::chrono::milliseconds limit)> wait;
  };

  static WindowRecorder& shared();
  // The installed CaptureBackend, the recordings folder's free space, the
  // real clocks and waits.
  static Environment liveEnvironment();
  // Free space of the recordings folder's volume in units of 2^30 bytes;
  // -1.0 when it cannot be read.
  static double recordingsVolumeFreeGB();

  explicit WindowRecorder(Environment environment);
  // Waits for the recorder's tasks that are still running.
  ~WindowRecorder();
  WindowRecorder(const WindowRecorder&) = delete;
  WindowRecorder& operator=(const WindowRecorder&) = delete;

  // Nothing when the screen can be captured, else the denial text.
  std::optional<std::string> checkScreenRecordingPermission();
  // Nothing once the recording runs, else the error text.
  std::optional<std::string> startDisplayRecording();
  std::optional<std::string> startCapture(const CaptureTarget& target);
  // The video's path, or a text that begins with "error: ".
  std::string stopRecording();
  std::optional<std::string> restartForMicToggle();
  double freeDiskSpaceGB() { return environment_.freeDiskSpaceGB(); }

  bool isRecording();
  std::optional<double> lastDurationSeconds();
  bool nextMicEnabled();
  void setNextMicEnabled(bool enabled);
  // The video this recorder last began to write, kept after its end.
  std::optional<std::string> lastOutputPath();

  struct RescuedRecording {
    std::string path;
    std::uintmax_t size = 0;
  };
  // A recording that the writer finished although the stop reported an
  // error: only the file this recorder last wrote, default-named
  // ("vexa-demo-*.mp4"), changed in the last minute, over 1000 bytes, and
  // a video with a video stream in it.
  std::optional<RescuedRecording> recentDemoOutput();

 private:
  class Turn;
  using TurnHolder = std::shared_ptr<Turn>;

  TurnHolder takeTurn();
  void releaseTurn();
  void runTask(std::function<void()> task);

  std::optional<std::string> startHoldingTurn(const CaptureTarget& target, const TurnHolder& turn);
  std::string stopHoldingTurn(const TurnHolder& turn);
  std::string finishStop(const std::string& path, std::string result, std::optional<double> length);
  void streamStopped(std::uint64_t generation, const std::string& description);
  void endActivity();
  void closeRecording();
  void finishMicRestart();

  Environment environment_;

  std::mutex lock;
  std::condition_variable changed;  // the turn was released or a task ended
  // Guarded by lock:
  bool turnTaken = false;
  int tasksRunning = 0;
  std::optional<std::uint64_t> stream;  // the running capture's number
  std::uint64_t lastGeneration = 0;
  bool isRecording_ = false;
  std::optional<double> lastDurationSeconds_;
  bool nextMicEnabled_ = false;
  std::optional<std::string> outputPath;
  std::optional<std::string> lastOutputPath_;
  std::optional<CaptureTarget> lastUsedTarget;
  bool isRestartingForMicToggle = false;
  std::unique_ptr<platform::SleepInhibitor::Hold> recordingActivity;
  std::optional<SteadyClock::time_point> lastRestartCompletedAt;
  bool currentRecordingMicOn = false;
};

}  // namespace vexa
