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
#include <shared_mutex>
#include <optional>
#include <string>

#include <sys/types.h>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/result.h"
#include "base/semaphore.h"
#include "platform/screen_capture.h"
#include "platform/sleep_inhibitor.h"
#include "recording/app_screenshot.h"
#include "recording/capture_backend.h"

namespace vexa {

class ActionLog;
class HumanGate;
class RecordingClock;
class RecordingOutputDir;
class RecordingOutputName;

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
    // The person at the desk, who picks the window; without a gate the
    // picker's wait is only described, never registered. The picker's
    // deferred work: on the main thread now or after a delay, and off it
    // after a delay. Left empty, the live ones.
    HumanGate* gate = nullptr;
    std::function<void(std::function<void()>)> onMain;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> onMainAfter;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> inBackgroundAfter;
    // Runs the screenshot's command (argv only).
    std::function<Result<base::ProcessOutput>(const std::vector<std::string>&, const base::ProcessOptions&)>
        runCommand;
  };

  // What a recording keeps in step with the rest of the process: the clock
  // the action log's rows read, the log beside the video, and the folder and
  // stem an agent chose for the next recording, taken once at its start.
  struct Services {
    RecordingClock& clock;
    ActionLog& actionLog;
    RecordingOutputDir& outputDir;
    RecordingOutputName& outputName;
  };

  static constexpr double asyncPickerTimeout = 30.0;

  // The backend it is handed (none: nothing can be recorded, as for a caller
  // that only takes screenshots), the recordings folder's free space, the
  // real clocks and waits.
  static Environment liveEnvironment(std::shared_ptr<CaptureBackend> backend = nullptr);
  // Free space of the recordings folder's volume in units of 2^30 bytes;
  // -1.0 when it cannot be read.
  static double recordingsVolumeFreeGB();

  WindowRecorder(Environment environment, Services services);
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

  // The agent's window recording: opens the picker and answers
  // "awaiting_human" at once; the next call records the window picked.
  json startWindowRecording(pid_t pid);
  // Nothing when the menu's picker is opening, else the error text.
  std::optional<std::string> startRecordingFromMenuPicker();
  void cancelMenuPicker();
  bool menuPickerActive();
  // What the picker reports.
  void pickerDidPick(const platform::ShareableWindow& window);
  void pickerDidCancel();
  void pickerDidFail(const std::string& description);

  // The window of the application with the pid that the user most likely
  // looks at, as PNG; the error's text is what callers show.
  Result<AppScreenshot> captureScreenshot(pid_t pid, bool allowCLIFallback);
  Result<ShareableAppTarget> identifyShareableApp(pid_t pid);
  std::optional<platform::ShareableWindow> selectWindow(const std::vector<platform::ShareableWindow>& candidates,
                                                        pid_t pid);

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

  void presentPicker(std::optional<std::vector<std::string>> excluded);
  void dismissPicker();
  void finishAsyncPicker(const std::string& outcome, std::optional<CaptureTarget> window);
  void handleAsyncPickerTimeout(const std::string& promptId);
  void finishMenuPicker(std::optional<CaptureTarget> window);
  void startMenuPickedCapture(const CaptureTarget& window);
  void showStartFailureAlert(const std::string& error);
  // Runs the step on this recorder unless it is gone by then.
  std::function<void()> whileAlive(std::function<void(WindowRecorder&)> step);

  // Deferred steps share it while they run; the destructor waits for them.
  struct Life {
    std::shared_mutex lock;
    WindowRecorder* recorder = nullptr;  // guarded by lock
  };

  Environment environment_;
  Services services_;
  std::shared_ptr<Life> life_;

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
  // The window picker's flows:
  bool pickerActive = false;
  std::optional<std::string> asyncPickerPromptId;
  std::optional<CaptureTarget> pendingFilter;
  std::optional<std::string> lastPickerOutcome;
  bool menuPickerActive_ = false;
};

}  // namespace vexa
