/*
 * Drives one capture backend through start, stop and restart, and keeps a video file, its action
 * log, the recording clock, a sleep hold and the posted notifications in step with it. Starts and
 * stops first take the turn; the backend's blocking calls then run on detached threads that signal
 * a semaphore, so a caller waits only up to a limit. State passes between the steps in the fields
 * guarded by `lock`: a start sets `outputPath` before capturing and `stream` once the capture
 * runs, and a stop or an interruption clears both. `lock` is not held across backend calls or
 * notifications, because other threads need it meanwhile.
 */
#include "recording/window_recorder.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "base/notification_center.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "recording/action_log.h"
#include "recording/recording_clock.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

constexpr auto kDisplayLookupWait = std::chrono::seconds(10);
// The time-out texts of the start and the stop spell out "15s", so a change to these two limits
// has to reach those texts as well.
constexpr auto kCaptureStartWait = std::chrono::seconds(15);
constexpr auto kStopWait = std::chrono::seconds(15);
constexpr auto kRestartDebounce = std::chrono::milliseconds(1500);
constexpr const char* kClockOwner = "WindowRecorder";
constexpr const char* kActivityReason = "Vexa screen recording";

// Call it with `lock` released: an observer that runs inside the post may ask the recorder for its
// state, and the getters take the same non-recursive mutex.
void postState(json userInfo) {
  base::NotificationCenter::defaultCenter().post(WindowRecorder::stateChangedNotification, userInfo);
}

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The size of a regular file, or nothing.
std::optional<std::uintmax_t> fileSize(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

bool occupied(const fs::path& path) {
  std::error_code ec;
  // The link itself is looked at, not what it points to, so a dangling link counts as occupied too
  // and nothing is written through it.
  return fs::exists(fs::symlink_status(path, ec));
}

// A recording never overwrites another: a stem whose video or log (a link
// included) stands in the folder takes "-2", "-3", …
std::string freeStem(const fs::path& folder, const std::string& stem) {
  // Both names must be free together, because the log's path is derived from the video's. With
  // only "Check.actions.jsonl" present, "Check" is taken and the video becomes "Check-2.mp4".
  auto taken = [&](const std::string& candidate) {
    return occupied(folder / (candidate + ".mp4")) || occupied(folder / (candidate + ".actions.jsonl"));
  };
  if (!taken(stem)) return stem;
  for (int n = 2;; ++n)
    if (auto candidate = stem + "-" + std::to_string(n); !taken(candidate)) return candidate;
}

std::string actionLogPath(const std::string& videoPath) {
  // Only the last extension is swapped, so "v1.2.mp4" gives "v1.2.actions.jsonl", the same name
  // that freeStem tested.
  return fs::path(videoPath).replace_extension(".actions.jsonl").string();
}

// Stands in where no backend was handed over: nothing can be captured.
class NoCaptureBackend final : public CaptureBackend {
 public:
  bool captureAllowed() override { return false; }
  Result<CaptureTarget> displayTarget() override { return Error{"no capture backend is installed"}; }
  std::optional<std::string> start(const CaptureTarget&, const CaptureConfiguration&, const std::string&,
                                   Callbacks) override {
    // startCapture does not ask for permission, so a caller that comes that way gets this text
    // instead of the permission denial.
    return std::string("capture failed: no capture backend is installed");
  }
  std::optional<std::string> stop() override { return std::string("no capture backend is installed"); }
  bool holdsVideo(const std::string&) override { return false; }
};

// Waits out delays only; the work itself is posted on to the main queue. The queue is never
// destroyed, so a timer still pending at process exit does not meet a dead static object.
base::SerialQueue& mainTimers() {
  static auto* queue = new base::SerialQueue("vexa.recording.picker-timers");
  return *queue;
}

// Work runs on this queue itself, so a long task holds up the ones behind it here but not the
// picker's timers, which have their own queue.
base::SerialQueue& pickedCaptures() {
  static auto* queue = new base::SerialQueue("vexa.recording.picked-capture");
  return *queue;
}

}  // namespace

// Ownership of the turn as an object: the turn is released when the last shared copy goes. A stop
// gives one copy to its task, so the turn outlasts a caller that stopped waiting. The destructor
// takes `lock`, so the last copy must not be dropped by a thread that holds it.
class WindowRecorder::Turn {
 public:
  explicit Turn(WindowRecorder& recorder) : recorder_(recorder) {}
  ~Turn() { recorder_.releaseTurn(); }

 private:
  WindowRecorder& recorder_;
};

WindowRecorder::Environment WindowRecorder::liveEnvironment(std::shared_ptr<CaptureBackend> backend) {
  // The recorder calls the backend without a null check, so a missing one is replaced here.
  if (!backend) backend = std::make_shared<NoCaptureBackend>();
  // The values are matched to Environment's fields by position, so a field added or moved there
  // must be added or moved here. The bare nullptr is the gate.
  return {std::move(backend),
          [] { return recordingsVolumeFreeGB(); },
          [] { return SteadyClock::now(); },
          [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
          },
          [](base::Semaphore& done, std::chrono::milliseconds limit) { return done.wait(limit); },
          nullptr,
          [](std::function<void()> task) { base::MainQueue::post(std::move(task)); },
          [](std::chrono::milliseconds delay, std::function<void()> task) {
            mainTimers().postAfter(delay, [task = std::move(task)] { base::MainQueue::post(task); });
          },
          [](std::chrono::milliseconds delay, std::function<void()> task) {
            pickedCaptures().postAfter(delay, std::move(task));
          },
          [](const std::vector<std::string>& argv, const base::ProcessOptions& options) {
            return base::runProcess(argv, options);
          }};
}

double WindowRecorder::recordingsVolumeFreeGB() {
  struct statvfs volume{};
  if (::statvfs(base::recordingsDir().c_str(), &volume) != 0) return -1.0;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. With 4096-byte
  // units, 2621440 blocks give 10.0. Both factors become doubles first, so the product cannot
  // overflow an integer.
  return static_cast<double>(volume.f_bavail) * static_cast<double>(volume.f_frsize) / 1073741824.0;
}

WindowRecorder::WindowRecorder(Environment environment, Services services)
    : environment_(std::move(environment)), services_(services), life_(std::make_shared<Life>()) {
  // Only these four functions are filled in. The backend, the free space, both clocks and the wait
  // must come from the caller: an empty std::function throws when it is called.
  auto live = liveEnvironment();
  if (!environment_.onMain) environment_.onMain = live.onMain;
  if (!environment_.onMainAfter) environment_.onMainAfter = live.onMainAfter;
  if (!environment_.inBackgroundAfter) environment_.inBackgroundAfter = live.inBackgroundAfter;
  if (!environment_.runCommand) environment_.runCommand = live.runCommand;
  life_->recorder = this;
}

// Clearing the back pointer needs the exclusive lock, so it waits for steps that share it, and
// steps that come later find null. After that it blocks until no task is counted, which can take
// as long as a backend call does.
WindowRecorder::~WindowRecorder() {
  {
    std::unique_lock guard(life_->lock);
    life_->recorder = nullptr;
  }
  std::unique_lock guard(lock);
  changed.wait(guard, [&] { return tasksRunning == 0; });
}

// Waits without a limit and is not re-entrant: a thread that already has the turn would wait for
// itself. That is why the restart calls the HoldingTurn methods and not stopRecording or
// startCapture.
WindowRecorder::TurnHolder WindowRecorder::takeTurn() {
  std::unique_lock guard(lock);
  changed.wait(guard, [&] { return !turnTaken; });
  turnTaken = true;
  return std::make_shared<Turn>(*this);
}

void WindowRecorder::releaseTurn() {
  {
    std::lock_guard guard(lock);
    turnTaken = false;
  }
  // Threads waiting for the turn and the destructor share this condition variable, so waking just
  // one could wake the wrong one.
  changed.notify_all();
}

// The platform's waits run as tasks so that the caller can give up on them.
void WindowRecorder::runTask(std::function<void()> task) {
  {
    std::lock_guard guard(lock);
    // Counted before the thread exists, so a destructor that begins in between already waits for
    // it.
    ++tasksRunning;
  }
  std::thread([this, task = std::move(task)]() mutable {
    task();
    task = nullptr;  // what it holds (a turn) goes before the recorder may
    {
      std::lock_guard guard(lock);
      --tasksRunning;
    }
    changed.notify_all();
  }).detach();
}

bool WindowRecorder::isRecording() {
  std::lock_guard guard(lock);
  return isRecording_;
}

// An interrupted recording leaves the earlier value in place: streamStopped writes its length to
// the log but does not store it here.
std::optional<double> WindowRecorder::lastDurationSeconds() {
  std::lock_guard guard(lock);
  return lastDurationSeconds_;
}

bool WindowRecorder::nextMicEnabled() {
  std::lock_guard guard(lock);
  return nextMicEnabled_;
}

void WindowRecorder::setNextMicEnabled(bool enabled) {
  std::lock_guard guard(lock);
  nextMicEnabled_ = enabled;
}

std::optional<std::string> WindowRecorder::lastOutputPath() {
  std::lock_guard guard(lock);
  return lastOutputPath_;
}

std::optional<WindowRecorder::RescuedRecording> WindowRecorder::recentDemoOutput() {
  auto path = lastOutputPath();
  if (!path) return std::nullopt;
  auto name = fs::path(*path).filename().string();
  // The prefix has 10 characters and the extension 4, so 14 is the shortest name that holds both
  // without overlap.
  if (name.rfind("vexa-demo-", 0) != 0 || name.size() < 14 || name.compare(name.size() - 4, 4, ".mp4") != 0)
    return std::nullopt;
  std::error_code ec;
  // A link is refused even when it leads to a regular file, and so is a missing file.
  if (!fs::is_regular_file(fs::symlink_status(*path, ec))) return std::nullopt;
  auto size = fs::file_size(*path, ec);
  if (ec || size <= 1000) return std::nullopt;
  auto modified = fs::last_write_time(*path, ec);
  // An age of exactly 60 seconds is already too old. The backend's look into the file comes last,
  // after the cheaper checks.
  if (ec || fs::file_time_type::clock::now() - modified >= std::chrono::seconds(60)) return std::nullopt;
  if (!environment_.backend->holdsVideo(*path)) return std::nullopt;
  return RescuedRecording{*path, size};
}

std::optional<std::string> WindowRecorder::checkScreenRecordingPermission() {
  if (environment_.backend->captureAllowed()) return std::nullopt;
  return std::string(kPermissionDenied);
}

std::optional<std::string> WindowRecorder::startDisplayRecording() {
  // Asked without the turn, so the answer comes at once even while a stop is hanging.
  if (isRecording()) return std::string("already recording");
  if (auto denied = checkScreenRecordingPermission()) return denied;

  // Shared by the caller and the task, because the caller may leave after its limit while the task
  // still has to write its result somewhere.
  struct Slot {
    std::mutex lock;
    std::optional<CaptureTarget> target;  // guarded by lock
    std::optional<std::string> error;     // guarded by lock
    base::Semaphore done;
  };
  auto slot = std::make_shared<Slot>();
  runTask([backend = environment_.backend, slot] {
    auto target = backend->displayTarget();
    {
      std::lock_guard guard(slot->lock);
      if (target) {
        slot->target = *target;
        Log::info("recorder",
                  "Display capture: " + std::to_string(target->width) + "x" + std::to_string(target->height));
      } else {
        slot->error = "failed to get display: " + target.error();
      }
    }
    slot->done.signal();
  });
  // The wait's answer is not needed: after a time-out the slot holds neither target nor error,
  // which ends below as "no display found".
  environment_.wait(slot->done, kDisplayLookupWait);
  std::optional<CaptureTarget> target;
  {
    std::lock_guard guard(slot->lock);
    if (slot->error) return slot->error;
    target = slot->target;
  }
  if (!target) return std::string("no display found");
  return startCapture(*target);
}

std::optional<std::string> WindowRecorder::startCapture(const CaptureTarget& target) {
  auto turn = takeTurn();
  // Checked again under the turn: two starts that passed their front doors
  // together must not run two captures.
  if (isRecording()) return std::string("already recording");
  return startHoldingTurn(target, turn);
}

// The unnamed holder only makes callers show that they have the turn. The order is: settle the
// path, start the capture, mark it running, then start the clock, the log and the sleep hold, and
// announce it.
std::optional<std::string> WindowRecorder::startHoldingTurn(const CaptureTarget& target, const TurnHolder&) {
  auto seconds = environment_.unixSeconds();
  // Both choices are taken before anything can fail, so a failed start uses them up and they
  // cannot slip into a later recording.
  auto pendingFolder = services_.outputDir.consume();
  auto pendingStem = services_.outputName.consume();
  fs::path folder = pendingFolder ? fs::path(*pendingFolder) : base::recordingsDir();
  // Without a stem, a chosen folder gives "video"; without either, second 1700000000 gives
  // "vexa-demo-1700000000". recentDemoOutput relies on that prefix.
  std::string stem = pendingStem.value_or(pendingFolder ? "video" : "vexa-demo-" + std::to_string(seconds));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::string path = (folder / (freeStem(folder, stem) + ".mp4")).string();

  int pixelWidth = static_cast<int>(target.width * target.pointPixelScale);
  int pixelHeight = static_cast<int>(target.height * target.pointPixelScale);
  CaptureConfiguration configuration;
  // Each side falls back by itself when it comes out below one pixel. A target of 401x301 points
  // at scale 2.0 gives 802x602, and one of 0x0 gives 2560x1600.
  configuration.width = pixelWidth < 1 ? 2560 : pixelWidth;
  configuration.height = pixelHeight < 1 ? 1600 : pixelHeight;
  std::uint64_t generation;
  {
    std::lock_guard guard(lock);
    // Set before the capture starts and left standing if it fails, so that a later stop can still
    // find a file the attempt left behind.
    outputPath = path;
    lastOutputPath_ = path;
    // The microphone choice holds for one start; the exchange puts it back to off.
    configuration.captureMicrophone = std::exchange(nextMicEnabled_, false);
    generation = ++lastGeneration;
  }

  struct Slot {
    std::mutex lock;
    std::optional<std::string> error;  // guarded by lock
    bool finished = false;             // guarded by lock
    bool abandoned = false;            // guarded by lock
    base::Semaphore done;
  };
  auto slot = std::make_shared<Slot>();
  // The number travels with the callback, so a late report from an old capture can be told from
  // one about the running capture.
  CaptureBackend::Callbacks callbacks{
      [this, generation](const std::string& description) { streamStopped(generation, description); },
      [](const std::string& description) { Log::error("recorder", "Recording output failed: " + description); }};
  runTask([backend = environment_.backend, slot, target, configuration, path, callbacks] {
    auto error = backend->start(target, configuration, path, callbacks);
    bool abandoned;
    {
      std::lock_guard guard(slot->lock);
      slot->error = error;
      slot->finished = true;
      abandoned = slot->abandoned;
    }
    // Nobody waits for a capture that started after its time-out: it would
    // run unseen.
    if (abandoned && !error) (void)backend->stop();
    slot->done.signal();
  });
  environment_.wait(slot->done, kCaptureStartWait);
  {
    std::lock_guard guard(slot->lock);
    // `finished` decides, not the wait's answer, so a start that completes right at the limit
    // still counts. Both flags change under the slot's lock: either the caller sees `finished`, or
    // the task sees `abandoned` and stops the late capture itself.
    if (!slot->finished) {
      slot->abandoned = true;
      return std::string("capture start timed out after 15s");
    }
    if (slot->error) return slot->error;
  }

  {
    std::lock_guard guard(lock);
    // The turn is still held here. If the stream dies right after its start, streamStopped waits
    // for the turn and so finds this state already set.
    stream = generation;
    isRecording_ = true;
    lastUsedTarget = target;
  }
  // The clock goes first because the log's rows take their time from it; the first row then stands
  // at 0.
  services_.clock.start(kClockOwner);
  services_.actionLog.open(actionLogPath(path));
  services_.actionLog.logRecordingStart(path, std::nullopt);
  std::unique_ptr<platform::SleepInhibitor::Hold> activity;
  if (platform::isInstalled<platform::SleepInhibitor>())
    activity = platform::get<platform::SleepInhibitor>()->hold(kActivityReason);
  bool restarting;
  {
    std::lock_guard guard(lock);
    recordingActivity = std::move(activity);
    currentRecordingMicOn = configuration.captureMicrophone;
    restarting = isRestartingForMicToggle;
  }
  postState({{"phase", restarting ? "restarted" : "started"}, {"mic", configuration.captureMicrophone}});

  double freeSpace = environment_.freeDiskSpaceGB();
  Log::info("recorder", "Recording started to " + path + " (" + std::to_string(pixelWidth) + "x" +
                            std::to_string(pixelHeight) + ") \u2014 disk free: " + oneDecimal(freeSpace) + " GB");
  // A reading of -1.0 means the space is unknown and gives no warning. 5.0 warns and 10.0 does
  // not.
  if (freeSpace > 0 && freeSpace < 10) {
    Log::info("recorder",
              "WARNING: low disk space (below ~10 GB) \u2014 long recordings stop when the disk fills");
    postState({{"phase", "low_disk_warning"}, {"disk_free_gb", freeSpace}});
  }
  return std::nullopt;
}

std::string WindowRecorder::stopRecording() {
  auto turn = takeTurn();
  return stopHoldingTurn(turn);
}

std::string WindowRecorder::stopHoldingTurn(const TurnHolder& turn) {
  {
    std::lock_guard guard(lock);
    pendingFilter.reset();
  }
  auto length = services_.clock.elapsed();
  if (length) {
    std::lock_guard guard(lock);
    // Stored before the backend is asked to stop, so even a caller whose stop times out can read
    // the length.
    lastDurationSeconds_ = length;
  }
  bool running;
  std::optional<std::string> leftover;
  std::string path;
  {
    std::lock_guard guard(lock);
    running = isRecording_ && stream;
    if (running)
      path = outputPath.value_or("");
    else
      leftover = outputPath;
  }
  if (!running) {
    auto size = leftover ? fileSize(*leftover) : std::nullopt;
    // A leftover of 1000 bytes is refused and one of 1001 is returned as the recording. A refused
    // one keeps `outputPath`, so a later stop looks at it again.
    if (!size || *size <= 1000) return "error: not recording";
    Log::info("recorder", "Stream died but file exists (" + std::to_string(*size) + " bytes): " + *leftover);
    std::lock_guard guard(lock);
    outputPath.reset();
    return *leftover;
  }

  struct Slot {
    std::mutex lock;
    std::string result;  // guarded by lock
    base::Semaphore done;
  };
  auto slot = std::make_shared<Slot>();
  // The task keeps the turn until its clean-up has run, even when the
  // caller has given up waiting.
  runTask([this, slot, path, turn, length] {
    auto failure = environment_.backend->stop();
    std::string result;
    if (failure) {
      result = "error: " + *failure;
    } else {
      result = path;
      Log::info("recorder", "Saved to " + path);
    }
    // Runs after a failed stop too, since the state has to end either way, and before the signal,
    // so a caller that gets the answer finds the clean-up done.
    result = finishStop(path, std::move(result), length);
    {
      std::lock_guard guard(slot->lock);
      slot->result = result;
    }
    slot->done.signal();
  });
  // An empty answer would read as a saved recording with no path.
  if (!environment_.wait(slot->done, kStopWait)) return "error: stop timed out after 15s";
  std::lock_guard guard(slot->lock);
  return slot->result;
}

// The log, the capture's slot, the clock and the held-off sleep end together.
void WindowRecorder::closeRecording() {
  // Callers write the stop row before they come here, because the log closes first.
  services_.actionLog.close();
  {
    std::lock_guard guard(lock);
    stream.reset();
    isRecording_ = false;
  }
  services_.clock.stop(kClockOwner);
  endActivity();
}

// The recording's length is the clock's time when the stop began: the
// frames end there, and the encoder's flush inside the stop is no part of it.
std::string WindowRecorder::finishStop(const std::string& path, std::string result, std::optional<double> length) {
  // Falls back to the clock if no length was read when the stop began. If that is empty too, no
  // stop row is written.
  if (auto elapsed = length ? length : services_.clock.elapsed()) {
    services_.actionLog.logRecordingStop(*elapsed);
    std::lock_guard guard(lock);
    lastDurationSeconds_ = elapsed;
  }
  closeRecording();
  bool restarting;
  {
    std::lock_guard guard(lock);
    restarting = isRestartingForMicToggle;
  }
  json userInfo{{"phase", restarting ? "restarting" : "stopped"}};
  if (!path.empty()) userInfo["path"] = path;
  // Sent before the file is checked, so "stopped" can name a path although the caller is then told
  // that no file was created.
  postState(userInfo);
  {
    std::lock_guard guard(lock);
    // Cleared after a failed stop as well. `lastOutputPath_` stays, and recentDemoOutput works
    // from that.
    outputPath.reset();
    if (!restarting) lastUsedTarget.reset();
  }
  // An error from the backend is passed on as it is; only a reported success is checked against
  // the disk, where a missing or empty file turns it into an error.
  if (result.rfind("error:", 0) != 0) {
    auto size = fileSize(result);
    if (size && *size > 0)
      Log::info("recorder", "File size: " + std::to_string(*size) + " bytes");
    else
      result = "error: file not created";
  }
  return result;
}

void WindowRecorder::endActivity() {
  // Moved out under the lock but destroyed at the end of the function, so the platform's release
  // runs without `lock`. A second call finds nothing to release.
  std::unique_ptr<platform::SleepInhibitor::Hold> activity;
  {
    std::lock_guard guard(lock);
    activity = std::move(recordingActivity);
  }
}

void WindowRecorder::streamStopped(std::uint64_t generation, const std::string& description) {
  // Handed to a task so that the callback returns at once. Waiting for the turn inside it could
  // block the backend while a stop that has the turn waits for that same backend.
  runTask([this, generation, description] {
    // Declared ahead of the guards below, so it is destroyed after them on every way out:
    // releasing the turn takes `lock`.
    auto turn = takeTurn();
    std::optional<std::string> path;
    {
      std::lock_guard guard(lock);
      // A stop that ran meanwhile has already ended this capture.
      if (stream != generation) return;
      path = outputPath;
    }
    Log::error("recorder", "Stream stopped unexpectedly: " + description);
    {
      std::lock_guard guard(lock);
      pendingFilter.reset();
    }
    std::optional<std::string> partial;
    if (path)
      if (auto size = fileSize(*path); size && *size > 1000) {
        partial = path;
        Log::info("recorder", "Rescued partial recording (" + std::to_string(*size) + " bytes): " + *path);
      }
    if (auto elapsed = services_.clock.elapsed()) services_.actionLog.logRecordingStop(*elapsed);
    closeRecording();
    json userInfo{{"phase", "interrupted"}, {"reason", description}, {"disk_free_gb", environment_.freeDiskSpaceGB()}};
    if (partial) userInfo["path"] = *partial;
    postState(userInfo);
    std::lock_guard guard(lock);
    outputPath.reset();
    lastUsedTarget.reset();
  });
}

// Stops and starts again under a single turn, so no other start or stop can come between the two
// files. An empty answer means the new recording runs.
std::optional<std::string> WindowRecorder::restartForMicToggle() {
  {
    // Checked before waiting for the turn, so a second toggle is refused at once instead of
    // queueing. The recording may end during the wait, hence the second check below.
    std::lock_guard guard(lock);
    if (!isRecording_) return std::string("not recording");
    if (isRestartingForMicToggle) return std::string("restart already in progress");
  }
  auto turn = takeTurn();
  bool newMic;
  CaptureTarget target;
  {
    std::lock_guard guard(lock);
    if (!isRecording_) return std::string("not recording");
    // Counted from the end of the last restart: a toggle 1.0 s later is ignored, one 2.0 s later
    // goes through.
    if (lastRestartCompletedAt && environment_.now() - *lastRestartCompletedAt < kRestartDebounce)
      return std::string("ignored \u2014 debounce (1.5s)");
    if (!lastUsedTarget) return std::string("no cached filter \u2014 restart not possible");
    newMic = !currentRecordingMicOn;
    target = *lastUsedTarget;
    // While this is set, the inner stop announces "restarting" and the inner start "restarted".
    isRestartingForMicToggle = true;
  }

  // The inner stop may have announced only "restarting", so a restart that fails must still tell
  // observers that recording ended.
  auto abandon = [&] {
    {
      std::lock_guard guard(lock);
      isRestartingForMicToggle = false;
      lastUsedTarget.reset();
    }
    postState({{"phase", "stopped"}});
  };
  auto stopped = stopHoldingTurn(turn);
  if (stopped.rfind("error:", 0) == 0) {
    abandon();
    finishMicRestart();
    return stopped;
  }
  {
    std::lock_guard guard(lock);
    // Must come before the start, which takes this value and resets it.
    nextMicEnabled_ = newMic;
    lastUsedTarget = target;
  }
  if (auto failure = startHoldingTurn(target, turn)) {
    abandon();
    Log::error("recorder", "mic-toggle restart failed: " + *failure);
    finishMicRestart();
    return failure;
  }
  finishMicRestart();
  return std::nullopt;
}

void WindowRecorder::finishMicRestart() {
  // The environment's clock is read under `lock`, so it must not call back into the recorder.
  // Failed restarts are timed as well.
  std::lock_guard guard(lock);
  isRestartingForMicToggle = false;
  lastRestartCompletedAt = environment_.now();
}

}  // namespace vexa
