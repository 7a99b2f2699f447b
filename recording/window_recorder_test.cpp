/*
 * Runs the recorder against a fake backend that writes small real files into a temporary home,
 * with real threads but a clock that moves only when told to. The fixture ties the environment's
 * functions to its own fields and collects every posted state change. A test sets the backend's
 * fields to choose a failure, a file size or a hanging stop, calls the recorder, and then compares
 * the answer, the files, the log and the collected phases. Work the recorder does on its own
 * threads is awaited by polling or by futures.
 */
#include "recording/window_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/notification_center.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "platform/fake/fake_sleep_inhibitor.h"
#include "platform/platform.h"
#include "recording/action_log.h"
#include "recording/recording_clock.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "recording/window_recorder_test_support.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeBytes(const fs::path& path, std::size_t count) {
  // Replaces whatever the file held. A count of 0 still creates the file, which differs from
  // writing none at all.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(count, 'v');
}

// Captures nothing: it writes a file of the asked size at the start and
// can fail, hang its stop, or end by itself.
class FakeBackend : public CaptureBackend {
 public:
  bool captureAllowed() override { return allowed; }
  Result<CaptureTarget> displayTarget() override { return display; }

  std::optional<std::string> start(const CaptureTarget&, const CaptureConfiguration& configuration,
                                   const std::string& path, Callbacks given) override {
    std::lock_guard guard(lock);
    configurations.push_back(configuration);
    paths.push_back(path);
    // The configuration and the path are noted even for a start that fails, but no file is
    // written, so a test can put its own leftover at the path.
    if (startError) return startError;
    if (fileBytes >= 0) writeBytes(path, static_cast<std::size_t>(fileBytes));
    callbacks = std::move(given);
    // The highest number of captures that ran at once; two overlapping starts would leave a 2
    // here.
    maxRunning = std::max(maxRunning, ++running);
    // Gives a concurrent start the chance to overlap.
    std::this_thread::sleep_for(20ms);
    return std::nullopt;
  }

  std::optional<std::string> stop() override {
    if (hangStop) {
      // Tells the test that the stop has really been entered. The wait comes before `lock` is
      // taken, so the fake's other methods stay usable while the stop hangs.
      ++hanging;
      release.wait();
      --hanging;
    }
    std::lock_guard guard(lock);
    --running;
    return stopError;
  }

  bool holdsVideo(const std::string& path) override {
    std::error_code ec;
    return video && fs::file_size(path, ec) > 0;
  }

  // Plays a capture that ends without being asked. The callback is copied under the lock and
  // called after it is released, so the recorder may call the fake again from there.
  void dieOnItsOwn(const std::string& description) {
    Callbacks current;
    {
      std::lock_guard guard(lock);
      current = callbacks;
      --running;
    }
    current.stoppedByItself(description);
  }

  std::mutex lock;
  bool allowed = true;
  Result<CaptureTarget> display = CaptureTarget{CaptureTarget::Kind::display, 0, 0, 1280, 720, 1.0};
  std::optional<std::string> startError, stopError;
  int fileBytes = 5000;  // -1: no file
  bool video = true;     // what holdsVideo finds in a file that is not empty
  // Atomic because the test's thread sets it while the recorder's task threads read it.
  std::atomic<bool> hangStop{false};
  std::atomic<int> hanging{0};
  base::Semaphore release;
  std::vector<CaptureConfiguration> configurations;  // guarded by lock
  std::vector<std::string> paths;                    // guarded by lock
  Callbacks callbacks;                               // guarded by lock
  int running = 0, maxRunning = 0;                   // guarded by lock
};

class WindowRecorderTest : public ::testing::Test {
 protected:
  // The observer is registered before the recorder exists, so no phase is missed.
  void SetUp() override {
    token = base::NotificationCenter::defaultCenter().addObserver(
        WindowRecorder::stateChangedNotification, [this](const json& info) {
          std::lock_guard guard(postedLock);
          posted.push_back(info);
        });
    WindowRecorder::Environment environment;
    environment.backend = backend;
    environment.freeDiskSpaceGB = [this] { return freeSpace.load(); };
    // Locked because the recorder can read the time from a task thread while the test moves it.
    environment.now = [this] {
      std::lock_guard guard(timeLock);
      return now;
    };
    environment.unixSeconds = [this] {
      std::lock_guard guard(timeLock);
      return unixTime;
    };
    // Virtual time: a wait that the fake will not end passes its whole
    // limit at once.
    environment.wait = [this](base::Semaphore& done, std::chrono::milliseconds limit) {
      // With a hanging stop, a signal that has already come still counts. Otherwise the virtual
      // clock jumps by the whole limit and the wait reports a time-out, so the 15 seconds of a
      // stop cost no real time.
      if (backend->hangStop) {
        if (done.wait(0ms)) return true;
        advance(limit);
        return false;
      }
      // The recorder's own limit is ignored here; 10 real seconds bound the wait, so a lost signal
      // fails the test instead of blocking it for good.
      return done.wait(10s);
    };
    recorder = std::make_unique<WindowRecorder>(environment, own.services());
  }

  void TearDown() override {
    // Frees a stop that may still hang: the recorder's destructor waits for its tasks and would
    // otherwise never return. The observer goes last, since those tasks can still post.
    backend->release.signal();
    recorder.reset();
    base::NotificationCenter::defaultCenter().removeObserver(token);
  }

  // Moves both clocks together. The wall clock takes whole seconds only, so 1500 ms adds 1 to it.
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard guard(timeLock);
    now += by;
    unixTime += std::chrono::duration_cast<std::chrono::seconds>(by).count();
  }

  std::vector<json> phases() {
    std::lock_guard guard(postedLock);
    // A copy, so a test can go through it while further phases arrive.
    return posted;
  }

  void waitForPhase(const std::string& phase) {
    // Polls for about 5 seconds at most, 500 rounds of 10 ms. An interruption is handled on one of
    // the recorder's threads, so its phase arrives some time after the call that caused it.
    for (int i = 0; i < 500; ++i) {
      for (const auto& info : phases())
        if (info["phase"] == phase) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "no " << phase;
  }

  fs::path recordings() { return base::recordingsDir(); }

  // Declared first and so destroyed last, after the members that work with files inside it.
  testing::ScopedTempHome home;
  testing::LogCapture log;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::atomic<double> freeSpace{50.0};
  std::mutex timeLock;
  std::chrono::steady_clock::time_point now{};  // guarded by timeLock
  std::int64_t unixTime = 1'700'000'000;        // guarded by timeLock
  // The recorder keeps references to these services, so they are declared before it and outlive
  // it.
  testing::RecorderServices own;
  std::unique_ptr<WindowRecorder> recorder;
  std::mutex postedLock;
  std::vector<json> posted;  // guarded by postedLock
  int token = 0;
};

TEST_F(WindowRecorderTest, FolderAndStemComeFromThePendingSlots) {
  auto folder = home.path() / "segment";
  struct Case {
    const char* name;
    std::optional<std::string> folder, stem;
    fs::path video;
  };
  // The four combinations of the two slots. A chosen folder without a stem gives "video", and the
  // number in the first name is the fixture's start time.
  const std::vector<Case> cases = {
      {"neither", std::nullopt, std::nullopt, recordings() / "vexa-demo-1700000000.mp4"},
      {"a folder only", folder.string(), std::nullopt, folder / "video.mp4"},
      {"a stem only", std::nullopt, "Check-run", recordings() / "Check-run.mp4"},
      {"both", folder.string(), "take", folder / "take.mp4"},
  };
  for (const auto& c : cases) {
    own.outputDir.setPending(c.folder);
    own.outputName.setPending(c.stem);
    ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt) << c.name;
    EXPECT_EQ(recorder->stopRecording(), c.video.string()) << c.name;
    auto log = fs::path(c.video).replace_extension(".actions.jsonl");
    auto rows = base::readFile(log).value_or("");
    // rfind at position 0 matches only a prefix, so the start row has to be the log's first line,
    // at time 0.
    EXPECT_EQ(rows.rfind("{\"kind\":\"recording_start\",\"t\":0,\"video\":\"" + c.video.filename().string() + "\"}\n", 0),
              0u)
        << c.name << ": " << rows;
    EXPECT_NE(rows.find("\"kind\":\"recording_stop\""), std::string::npos) << c.name;
    advance(1s);
  }

  // A failed start uses both up.
  backend->startError = "setup failed: no device";
  own.outputDir.setPending(folder.string());
  own.outputName.setPending("lost");
  EXPECT_EQ(recorder->startDisplayRecording(), "setup failed: no device");
  // consume answers what is still pending; nothing means that the failed start took both.
  EXPECT_EQ(own.outputDir.consume(), std::nullopt);
  EXPECT_EQ(own.outputName.consume(), std::nullopt);
  EXPECT_FALSE(recorder->isRecording());
}

TEST_F(WindowRecorderTest, ConfigurationFollowsTheTarget) {
  // A target without a size takes the fallback, checked below as 2560x1600.
  EXPECT_EQ(recorder->startCapture({CaptureTarget::Kind::window, 0, 0, 0, 0, 2.0}), std::nullopt);
  recorder->stopRecording();
  recorder->setNextMicEnabled(true);
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  // The start took the choice, so the third recording has no microphone again.
  EXPECT_FALSE(recorder->nextMicEnabled());
  recorder->stopRecording();
  ASSERT_EQ(recorder->startCapture({CaptureTarget::Kind::window, 0, 0, 401, 301, 2.0}), std::nullopt);
  recorder->stopRecording();

  std::lock_guard guard(backend->lock);
  ASSERT_EQ(backend->configurations.size(), 3u);
  const auto& zero = backend->configurations[0];
  EXPECT_EQ(zero.width, 2560);
  EXPECT_EQ(zero.height, 1600);
  EXPECT_TRUE(zero.showsCursor && zero.capturesAudio);
  // The recorder sets only the size and the microphone, so the cursor, audio and frame rate values
  // are the configuration's defaults.
  EXPECT_EQ(zero.maximumFramesPerSecond, 30);
  EXPECT_FALSE(zero.captureMicrophone);
  EXPECT_TRUE(backend->configurations[1].captureMicrophone);
  EXPECT_FALSE(backend->configurations[2].captureMicrophone);
  // 401 x 2.0 and 301 x 2.0.
  EXPECT_EQ(backend->configurations[2].width, 802);
  EXPECT_EQ(backend->configurations[2].height, 602);
  // The log shows the measured size, 0x0, and not the fallback that was handed to the backend.
  EXPECT_TRUE(log.contains("(0x0) \u2014 disk free: 50.0 GB"));
  EXPECT_TRUE(log.contains("Display capture: 1280x720"));
}

TEST_F(WindowRecorderTest, LowDiskWarningBelowTenGigabytes) {
  struct Case {
    double free;
    bool warned;
  };
  // Below the limit, exactly at it, and the value that stands for an unreadable volume; only the
  // first warns.
  for (const auto& c : {Case{5.0, true}, Case{10.0, false}, Case{-1.0, false}}) {
    {
      std::lock_guard guard(postedLock);
      posted.clear();
    }
    freeSpace = c.free;
    ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
    // Read without polling, because the start posts these phases before it returns.
    auto seen = phases();
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0], (json{{"phase", "started"}, {"mic", false}}));
    if (c.warned) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1], (json{{"phase", "low_disk_warning"}, {"disk_free_gb", 5.0}}));
    } else {
      EXPECT_EQ(seen.size(), 1u) << c.free;
    }
    recorder->stopRecording();
    advance(1s);
  }
  EXPECT_TRUE(log.contains("WARNING: low disk space (below ~10 GB) \u2014 long recordings stop when the disk fills"));
}

TEST_F(WindowRecorderTest, StopWhileIdleRescuesOnlyItsOwnLeftover) {
  EXPECT_EQ(recorder->stopRecording(), "error: not recording");
  // A refused start never runs a capture but leaves its path with the recorder, which is the state
  // a rescue needs.
  backend->startError = "capture failed: refused";
  struct Case {
    int bytes;
    bool rescued;
  };
  // No file, then the two sides of the limit: 1000 bytes is still too small, 1001 is returned as
  // the recording.
  for (const auto& c : {Case{-1, false}, Case{1000, false}, Case{1001, true}}) {
    ASSERT_EQ(recorder->startDisplayRecording(), "capture failed: refused");
    auto path = recorder->lastOutputPath();
    ASSERT_TRUE(path);
    if (c.bytes >= 0) writeBytes(*path, static_cast<std::size_t>(c.bytes));
    EXPECT_EQ(recorder->stopRecording(), c.rescued ? *path : "error: not recording") << c.bytes;
    advance(1s);
  }
  EXPECT_TRUE(log.contains("Stream died but file exists (1001 bytes): "));
  // The rescue clears the path: a second stop finds nothing.
  EXPECT_EQ(recorder->stopRecording(), "error: not recording");
}

TEST_F(WindowRecorderTest, StopWithoutAFileReportsItNotCreated) {
  // First no file at all, then an empty one; both give the same error.
  for (int bytes : {-1, 0}) {
    backend->fileBytes = bytes;
    ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
    auto path = *recorder->lastOutputPath();
    EXPECT_EQ(recorder->stopRecording(), "error: file not created");
    // The phase names the path all the same, because it is posted before the file is checked.
    EXPECT_EQ(phases().back(), (json{{"phase", "stopped"}, {"path", path}}));
    EXPECT_FALSE(recorder->isRecording());
    advance(1s);
  }
  backend->fileBytes = 5000;
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  auto path = recorder->stopRecording();
  EXPECT_TRUE(log.contains("Saved to " + path));
  EXPECT_TRUE(log.contains("File size: 5000 bytes"));
  EXPECT_TRUE(recorder->lastDurationSeconds());
}

TEST_F(WindowRecorderTest, MicrophoneToggleRestartsIntoASecondFile) {
  // Installed only within this test, so that taking and releasing the sleep hold can be counted.
  auto inhibitor = std::make_shared<platform::FakeSleepInhibitor>();
  platform::ScopedBackend<platform::SleepInhibitor> installed(inhibitor);
  EXPECT_EQ(recorder->restartForMicToggle(), "not recording");
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  EXPECT_EQ(inhibitor->active, 1);
  auto first = *recorder->lastOutputPath();

  // In the same second as the start: the new file must not replace the first.
  EXPECT_EQ(recorder->restartForMicToggle(), std::nullopt);
  auto second = *recorder->lastOutputPath();
  EXPECT_EQ(second, (recordings() / "vexa-demo-1700000000-2.mp4").string());
  auto seen = phases();
  // "started" from the first start, then the two phases of the restart; no "stopped" appears in
  // between.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], (json{{"phase", "restarting"}, {"path", first}}));
  EXPECT_EQ(seen[2], (json{{"phase", "restarted"}, {"mic", true}}));
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(fs::path(second).replace_extension(".actions.jsonl")));
  // Still one hold: the inner stop released the first and the inner start took another.
  EXPECT_EQ(inhibitor->active, 1);

  // 1 s after the restart is inside the 1.5 s and is refused. The next second makes it 2 s and the
  // toggle goes through, this time switching the microphone off.
  advance(1s);
  EXPECT_EQ(recorder->restartForMicToggle(), "ignored \u2014 debounce (1.5s)");
  advance(1s);
  EXPECT_EQ(recorder->restartForMicToggle(), std::nullopt);
  EXPECT_EQ(phases().back(), (json{{"phase", "restarted"}, {"mic", false}}));

  // A failed start inside the restart ends it stopped.
  advance(2s);
  backend->startError = "capture failed: gone";
  EXPECT_EQ(recorder->restartForMicToggle(), "capture failed: gone");
  // No path here: this is the restart's own closing phase, after the inner stop had already
  // announced "restarting" with the first file.
  EXPECT_EQ(phases().back(), (json{{"phase", "stopped"}}));
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(inhibitor->active, 0);
  EXPECT_TRUE(log.contains("[ERROR][recorder] mic-toggle restart failed: capture failed: gone"));
}

TEST_F(WindowRecorderTest, InterruptionKeepsOnlyAPlayablePartialFile) {
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  ASSERT_EQ(recorder->stopRecording().rfind("error:", 0), std::string::npos);
  // Taken from a normal recording, to show below that interruptions leave it unchanged.
  auto before = recorder->lastDurationSeconds();
  struct Case {
    int bytes;
    bool kept;
  };
  // 500 bytes is under the limit, so the phase carries no path; 4000 is over it and the file is
  // named.
  for (const auto& c : {Case{500, false}, Case{4000, true}}) {
    {
      std::lock_guard guard(postedLock);
      posted.clear();
    }
    advance(1s);
    backend->fileBytes = c.bytes;
    ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
    auto path = *recorder->lastOutputPath();
    backend->dieOnItsOwn("lost the connection to the X display");
    waitForPhase("interrupted");
    json expected{{"phase", "interrupted"}, {"reason", "lost the connection to the X display"}, {"disk_free_gb", 50.0}};
    if (c.kept) expected["path"] = path;
    EXPECT_EQ(phases().back(), expected);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->lastDurationSeconds(), before);
    // The phase arrives before the recorder has dropped the path, but this stop has to wait for
    // the turn, by which time the path is gone. Even the 4000-byte file is therefore not handed
    // out twice.
    EXPECT_EQ(recorder->stopRecording(), "error: not recording");
    EXPECT_FALSE(own.actionLog.isOpen());
    EXPECT_FALSE(own.clock.elapsed());
  }
  EXPECT_TRUE(log.contains("[ERROR][recorder] Stream stopped unexpectedly: lost the connection to the X display"));
  EXPECT_TRUE(log.contains("Rescued partial recording (4000 bytes): "));
}

TEST_F(WindowRecorderTest, FrontDoorTexts) {
  backend->allowed = false;
  EXPECT_EQ(recorder->startDisplayRecording(), WindowRecorder::kPermissionDenied);
  backend->allowed = true;
  backend->display = Error{"no monitor answered"};
  EXPECT_EQ(recorder->startDisplayRecording(), "failed to get display: no monitor answered");
  backend->display = CaptureTarget{};
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  // The same text from two places: the display start answers before taking the turn, the capture
  // start after taking it.
  EXPECT_EQ(recorder->startDisplayRecording(), "already recording");
  EXPECT_EQ(recorder->startCapture({}), "already recording");
}

TEST_F(WindowRecorderTest, ConcurrentStartsGiveOneRecording) {
  std::vector<std::future<std::optional<std::string>>> starts;
  // All four aim for the turn together. The first to get it records, and the others find the
  // recording running when their turn comes.
  for (int i = 0; i < 4; ++i)
    starts.push_back(std::async(std::launch::async, [&] { return recorder->startCapture(*backend->display); }));
  int started = 0;
  for (auto& start : starts) {
    auto outcome = start.get();
    if (!outcome)
      ++started;
    else
      EXPECT_EQ(outcome, "already recording");
  }
  EXPECT_EQ(started, 1);
  std::lock_guard guard(backend->lock);
  EXPECT_EQ(backend->maxRunning, 1);
}

TEST_F(WindowRecorderTest, StopThatTimesOutHoldsTheNextStart) {
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  backend->hangStop = true;
  EXPECT_EQ(recorder->stopRecording(), "error: stop timed out after 15s");
  // The caller has its time-out, but the clean-up that closes the log waits for the hanging stop.
  EXPECT_TRUE(own.actionLog.isOpen());
  while (backend->hanging == 0) std::this_thread::sleep_for(1ms);

  // Until the clean-up runs the display start still sees a recording; a
  // capture start (the picker's) waits for it.
  EXPECT_EQ(recorder->startDisplayRecording(), "already recording");
  // The first stop is already inside its wait and stays there. This only returns the fixture's
  // wait to normal for the start that follows.
  backend->hangStop = false;
  own.outputName.setPending("next");
  auto next = std::async(std::launch::async, [&] { return recorder->startCapture(*backend->display); });
  // Not finished after 200 ms means that the start is held back by the turn. The message's get
  // runs only if the check fails.
  ASSERT_EQ(next.wait_for(200ms), std::future_status::timeout) << next.get().value_or("nothing");
  // Lets the old stop finish: its clean-up runs, the turn is released, and the waiting start goes
  // ahead.
  backend->release.signal();
  EXPECT_EQ(next.get(), std::nullopt);
  // The late clean-up closed the first log, not the new one.
  EXPECT_TRUE(own.actionLog.isOpen());
  EXPECT_TRUE(own.clock.elapsed());
  EXPECT_EQ(recorder->lastOutputPath(), (recordings() / "next.mp4").string());
  EXPECT_EQ(recorder->stopRecording(), (recordings() / "next.mp4").string());
}

TEST_F(WindowRecorderTest, TakenStemGetsANumber) {
  fs::create_directories(recordings());
  auto target = home.path() / "target.txt";
  writeBytes(target, 3);
  // Only the log's name is taken, and by a link. The video has to move to "Check-2" with it, and
  // the link's target must keep its three bytes.
  fs::create_symlink(target, recordings() / "Check.actions.jsonl");
  own.outputName.setPending("Check");
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  EXPECT_EQ(recorder->stopRecording(), (recordings() / "Check-2.mp4").string());
  EXPECT_EQ(base::readFile(target), "vvv");
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST_F(WindowRecorderTest, RecentDemoOutputIsOnlyThisRecordersFreshVideo) {
  EXPECT_FALSE(recorder->recentDemoOutput());
  // A refused start gives the recorder a default-named path while leaving the file's content to
  // the test.
  backend->startError = "capture failed: refused";
  ASSERT_TRUE(recorder->startDisplayRecording());
  auto path = *recorder->lastOutputPath();
  writeBytes(path, 1001);
  auto rescued = recorder->recentDemoOutput();
  ASSERT_TRUE(rescued);
  EXPECT_EQ(rescued->path, path);
  EXPECT_EQ(rescued->size, 1001u);

  struct Case {
    const char* name;
    std::size_t bytes;
    std::chrono::seconds age;
    bool video;
  };
  // Each case breaks one condition and keeps the others: the size at its limit, the age at its
  // limit, and no video in the file.
  for (const auto& c : {Case{"1000 bytes", 1000, 0s, true}, Case{"a minute old", 5000, 60s, true},
                        Case{"no video stream", 5000, 0s, false}}) {
    writeBytes(path, c.bytes);
    // Has to follow the write, which would set the time back to now.
    fs::last_write_time(path, fs::file_time_type::clock::now() - c.age);
    backend->video = c.video;
    EXPECT_FALSE(recorder->recentDemoOutput()) << c.name;
  }

  // A named recording is never taken for a rescued one.
  backend->video = true;
  // Size, age and content all pass now, so only the missing "vexa-demo-" prefix can refuse this
  // file.
  own.outputName.setPending("named");
  ASSERT_TRUE(recorder->startDisplayRecording());
  writeBytes(*recorder->lastOutputPath(), 5000);
  EXPECT_FALSE(recorder->recentDemoOutput());
}

}  // namespace
}  // namespace vexa
