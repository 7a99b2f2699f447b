// The agent's and the menu's window-picker flows over a fake picker and the
// real human gate, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "base/log_capture.h"
#include "base/test_support.h"
#include "platform/fake/fake_window_picker.h"
#include "platform/fake/fake_workspace.h"
#include "platform/human_gate.h"
#include "platform/platform.h"
#include "recording/window_recorder.h"
#include "recording/window_recorder_test_support.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes a small file for every start; remembers the targets.
class RecordingBackend : public CaptureBackend {
 public:
  bool captureAllowed() override { return true; }
  Result<CaptureTarget> displayTarget() override { return CaptureTarget{CaptureTarget::Kind::display, 0, 0, 1280, 720}; }
  // The target is noted before the error is considered, so a refused start also shows up in
  // targets. Only a successful start writes the file.
  std::optional<std::string> start(const CaptureTarget& target, const CaptureConfiguration&, const std::string& path,
                                   Callbacks) override {
    std::lock_guard guard(lock);
    targets.push_back(target);
    if (startError) return startError;
    std::ofstream(path, std::ios::binary) << std::string(5000, 'v');
    return std::nullopt;
  }
  std::optional<std::string> stop() override { return std::nullopt; }
  bool holdsVideo(const std::string&) override { return true; }

  std::mutex lock;
  std::vector<CaptureTarget> targets;        // guarded by lock
  std::optional<std::string> startError;     // guarded by lock
};

// Deferred work in virtual seconds; advance() runs what falls due, in order.
class VirtualTime {
 public:
  // A multimap keeps tasks with equal due times in the order they were added, so work posted to
  // the main queue without delay runs first in, first out.
  void post(double delay, std::function<void()> task) {
    std::lock_guard guard(lock_);
    tasks_.emplace(now_ + delay, std::move(task));
  }
  // Runs tasks on the caller's thread up to and including the end time. Tasks that post more work
  // have it run in the same call if it falls due in time: a menu capture after 0.8 s and the alert
  // it posts both run within advance(1).
  void advance(double seconds) {
    double until;
    {
      std::lock_guard guard(lock_);
      until = now_ + seconds;
    }
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard guard(lock_);
        auto first = tasks_.begin();
        // Strictly later tasks stay queued, so advance(30) does run a task due in exactly 30
        // seconds.
        if (first == tasks_.end() || first->first > until) break;
        // The clock stands at the task's own due time while it runs, so a delay it asks for counts
        // from there and not from the end of the advance. The maximum keeps the clock from going
        // back.
        now_ = std::max(now_, first->first);
        // Moved out first, because the erase destroys the stored function.
        task = std::move(first->second);
        tasks_.erase(first);
      }
      // Runs without the lock: tasks call post, which takes the same non-recursive mutex.
      task();
    }
    std::lock_guard guard(lock_);
    // Time moves on to the end even when no task was due.
    now_ = until;
  }
  // Gives the gate the same virtual clock, so its waits and the picker's timer agree: 1000 virtual
  // seconds become 1,000,000 ms after the clock's epoch.
  HumanGate::Clock::time_point wallClock() {
    std::lock_guard guard(lock_);
    return HumanGate::Clock::time_point{} + std::chrono::milliseconds(static_cast<long long>(now_ * 1000));
  }

 private:
  std::mutex lock_;
  double now_ = 1000;
  std::multimap<double, std::function<void()>> tasks_;  // guarded by lock_
};

// The owner has process id 42, the one start() asks for. The origin is not zero and differs
// between x and y.
platform::ShareableWindow window(std::uint32_t id, double width, double height) {
  return {id, {10, 20, width, height}, "Form", true, platform::ShareableApplication{42, "org.example.Form", "Form"}};
}

// Spelled out here rather than built from the recorder's constant, so a change of the 30-second
// time-out or of the wording fails the tests.
const std::string kNewPrompt =
    "Pick the window you want to record in the window picker Vexa just opened. The picker stays up for 30 seconds "
    "\u2014 if you miss it, call `recording start mode:\"window\"` again to reopen.";
const std::string kOpenPrompt =
    "Pick the window you want to record in the window picker Vexa opened. The picker stays up for 30 seconds.";
const std::string kHint =
    "Look for the system 'Choose a window to share' UI. If you prefer to skip the picker entirely, use `recording "
    "start mode:\"display\"` instead.";
const std::string kInstructions =
    "Relay `prompt` to the user verbatim. The picker clears itself when the user picks a window (or times out). Do "
    "NOT call `web resume` \u2014 just call `recording start mode:\"window\"` again, and the cached selection will "
    "start the recording.";

std::string previousPicker(const std::string& outcome) {
  return "previous window picker was " + outcome +
         ". Call `recording start mode:\"window\"` again to reopen it, or use `mode:\"display\"` instead.";
}

// Joins a real recorder and a real gate to fake platform services. The recorder's deferred work
// goes into the virtual clock, so it runs only inside advance and on the test's own thread.
class WindowPickerFlowsTest : public ::testing::Test {
 public:
  void SetUp() override {
    WindowRecorder::Environment environment;
    environment.backend = backend;
    environment.freeDiskSpaceGB = [] { return 100.0; };
    environment.now = [] { return WindowRecorder::SteadyClock::now(); };
    environment.unixSeconds = [] { return std::int64_t{1700000000}; };
    environment.wait = [](base::Semaphore& done, std::chrono::milliseconds limit) { return done.wait(limit); };
    environment.gate = &gate;
    // Posted rather than run on the spot, so the recorder's call returns before its main-thread
    // step happens.
    environment.onMain = [this](std::function<void()> task) { time.post(0, std::move(task)); };
    auto later = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      // Divides by a double: 800 ms must become 0.8, where whole-number division would give 0.
      time.post(delay.count() / 1000.0, std::move(task));
    };
    environment.onMainAfter = later;
    environment.inBackgroundAfter = later;
    recorder = std::make_unique<WindowRecorder>(environment, own.services());
  }

  void TearDown() override {
    // A test may end while recording, so the capture is stopped while the backend and services
    // still exist.
    if (recorder->isRecording()) recorder->stopRecording();
  }

  // Asks for the window and then lets the main queue run, which is when the picker appears. The
  // answer was made before that.
  json start() {
    auto answer = recorder->startWindowRecording(42);
    time.advance(0);  // the main queue's turn
    return answer;
  }

  testing::ScopedTempHome home;
  VirtualTime time;
  // Reads the clock declared above it, so time must stay ahead of the gate in this list.
  HumanGate gate{[this] { return time.wallClock(); }};
  std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
  std::shared_ptr<platform::FakeWindowPicker> picker = std::make_shared<platform::FakeWindowPicker>();
  std::shared_ptr<platform::FakeAlerts> alerts = std::make_shared<platform::FakeAlerts>();
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::WindowPicker> pickerSlot{picker};
  platform::ScopedBackend<platform::Alerts> alertsSlot{alerts};
  platform::ScopedBackend<platform::Workspace> workspaceSlot{workspace};
  testing::RecorderServices own;
  // Declared last and so destroyed first, while the gate, the clock and the services it uses are
  // still there.
  std::unique_ptr<WindowRecorder> recorder;
};

// Follows one request through three calls: the first opens the picker, the second repeats the same
// wait, and the third uses the pick and records.
TEST_F(WindowPickerFlowsTest, AgentWaitsForTheHumanThenRecordsThePickedWindow) {
  testing::LogCapture log;
  auto first = start();
  EXPECT_EQ(first["status"], "awaiting_human");
  EXPECT_EQ(first["reason"], "window_picker");
  EXPECT_EQ(first["prompt"], kNewPrompt);
  EXPECT_EQ(first["hint"], kHint);
  EXPECT_EQ(first["instructions"], kInstructions);
  std::string id = first["prompt_id"];
  EXPECT_EQ(id.rfind("awh-", 0), 0u);
  // The four characters of the prefix and twelve more.
  EXPECT_EQ(id.size(), 16u);
  EXPECT_TRUE(gate.isAwaiting());
  EXPECT_TRUE(picker->showing());

  // Asked again before the pick: the same wait, no second picker.
  time.advance(5);
  auto second = start();
  EXPECT_EQ(second, (json{{"status", "awaiting_human"},
                          {"reason", "window_picker"},
                          {"prompt", kOpenPrompt},
                          {"prompt_id", id},
                          {"note", "picker still awaiting your selection"}}));
  EXPECT_EQ(picker->presentCount(), 1);

  // The fake reports the pick during this call, so the gate is resumed before any time passes; the
  // dismissal is only posted and needs the advance below.
  ASSERT_TRUE(picker->pick(window(0x400007, 400, 300)));
  EXPECT_FALSE(gate.isAwaiting());  // resumed at the pick
  time.advance(0);
  EXPECT_EQ(picker->dismissed, 1);

  auto third = start();
  EXPECT_EQ(third, (json{{"status", "recording"},
                         {"mode", "window"},
                         {"message",
                          "Recording started. Navigate the app, use speak for narration, then call stop_recording."}}));
  EXPECT_TRUE(log.contains("[recorder] Consuming pending window selection"));
  EXPECT_TRUE(log.contains("[recorder] async picker finished: outcome=selected"));
  // Held to the end of the test, across the last advance too. No task due there may start a
  // capture, since start takes this same mutex.
  std::lock_guard guard(backend->lock);
  ASSERT_EQ(backend->targets.size(), 1u);
  EXPECT_EQ(backend->targets[0].kind, CaptureTarget::Kind::window);
  EXPECT_EQ(backend->targets[0].windowID, 0x400007u);
  EXPECT_EQ(backend->targets[0].width, 400);
  EXPECT_EQ(backend->targets[0].height, 300);
  // The time-out of the finished picker does nothing.
  time.advance(60);
}

// Each way of ending is taken through the same round: the wait ends, one call reports the ending,
// the next opens a new picker. Each round closes what it opened, so the cases do not affect one
// another.
TEST_F(WindowPickerFlowsTest, EndingsWithoutAWindowAreReportedOnceThenANewPickerOpens) {
  struct Case {
    std::string outcome;
    bool failToOpen;  // the dialog cannot show and says so
    std::function<void(WindowPickerFlowsTest&)> end;
  };
  std::vector<Case> cases{
      {"cancelled", false, [](WindowPickerFlowsTest& t) { ASSERT_TRUE(t.picker->cancel()); }},
      {"timed_out", false, [](WindowPickerFlowsTest& t) { t.time.advance(30); }},
      {"failed", true, [](WindowPickerFlowsTest& t) { ASSERT_TRUE(t.picker->reportFailure("cannot show")); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    testing::LogCapture log;
    {
      std::lock_guard guard(picker->lock);
      // Set before start(), because the picker is presented inside that call.
      picker->failToOpen = c.failToOpen;
    }
    auto first = start();
    ASSERT_EQ(first["status"], "awaiting_human");
    EXPECT_TRUE(gate.isAwaiting());
    // An ASSERT that fails inside end leaves only that function, so the checks below still run.
    c.end(*this);
    EXPECT_FALSE(gate.isAwaiting());
    EXPECT_TRUE(log.contains("[recorder] async picker finished: outcome=" + c.outcome));
    if (c.failToOpen) {
      EXPECT_TRUE(log.contains("[ERROR][recorder] async picker failed: cannot show"));
    }
    // A pick after the end reaches no flow.
    EXPECT_FALSE(picker->pick(window(7, 100, 100)));
    // The timer set when the picker appeared is still queued after a cancel or a failure, and
    // comes due here.
    time.advance(30);  // the finished picker's time-out does nothing

    // This call only reports the ending; the picker opens again with the next one.
    EXPECT_EQ(start(), (json{{"error", previousPicker(c.outcome)}}));
    {
      std::lock_guard guard(picker->lock);
      picker->failToOpen = false;
    }
    auto reopened = start();
    EXPECT_EQ(reopened["status"], "awaiting_human");
    // Ids must differ, since the time-out uses them to tell an old picker from the current one.
    EXPECT_NE(reopened["prompt_id"], first["prompt_id"]);
    ASSERT_TRUE(picker->cancel());
    // Uses up the cancel, or the next case's first call would report it instead of opening a
    // picker. The reopened picker's timer stays queued into the next case, where its old id makes
    // it do nothing.
    EXPECT_EQ(start(), (json{{"error", previousPicker("cancelled")}}));
  }
  std::lock_guard guard(backend->lock);
  EXPECT_TRUE(backend->targets.empty());
}

TEST_F(WindowPickerFlowsTest, APickDeliveredAfterTheTimeOutIsIgnored) {
  auto first = start();
  EXPECT_EQ(first["status"], "awaiting_human");
  // The dialog's pick arrives late, after the time-out finished the flow.
  time.advance(30);
  // Calls the recorder directly, because the fake refuses a pick once its dialog has closed.
  recorder->pickerDidPick(window(9, 100, 100));
  // The late pick neither became a pending window nor replaced the stored outcome.
  EXPECT_EQ(start(), (json{{"error", previousPicker("timed_out")}}));
  std::lock_guard guard(backend->lock);
  EXPECT_TRUE(backend->targets.empty());
}

// For process 42 the list keeps the running order and leaves out both Form processes and the three
// applications with a missing or empty id. Process 15 has no id and 999 is not running, so both
// give an empty list.
TEST_F(WindowPickerFlowsTest, ExclusionListHoldsTheOtherApplicationsIds) {
  auto app = [](pid_t pid, std::optional<std::string> id) {
    platform::RunningApplication a;
    a.processIdentifier = pid;
    a.bundleIdentifier = std::move(id);
    return a;
  };
  workspace->addRunning(app(10, "org.example.Editor"));
  workspace->addRunning(app(42, "org.example.Form"));
  workspace->addRunning(app(11, std::nullopt));
  workspace->addRunning(app(12, ""));
  workspace->addRunning(app(13, "org.example.Form"));  // a second process of the target
  workspace->addRunning(app(14, "chromium"));
  workspace->addRunning(app(15, std::nullopt));
  struct Case {
    pid_t pid;
    std::vector<std::string> excluded;
  };
  for (auto c : {Case{42, {"org.example.Editor", "chromium"}}, Case{15, {}}, Case{999, {}}}) {
    SCOPED_TRACE(c.pid);
    // Called without the start() helper, which always asks for process 42.
    recorder->startWindowRecording(c.pid);
    time.advance(0);
    {
      std::lock_guard guard(picker->lock);
      EXPECT_EQ(picker->presented.back(), c.excluded);
    }
    ASSERT_TRUE(picker->cancel());
    // Without this call the next case would only get the cancel reported, and the check would read
    // the previous case's list.
    recorder->startWindowRecording(c.pid);  // reports the cancel
  }
}

// Takes the menu flow through a normal pick, a recording that gets in first, a failing backend and
// two kinds of cancel, all on one recorder. Each part must leave it idle, or the next is refused.
TEST_F(WindowPickerFlowsTest, MenuPickStartsTheRecordingLaterAndAlertsOnFailure) {
  testing::LogCapture log;
  EXPECT_EQ(recorder->startRecordingFromMenuPicker(), std::nullopt);
  EXPECT_TRUE(recorder->menuPickerActive());
  // Refused before the main queue has even run: the flow is claimed in the call itself, not when
  // the picker appears.
  EXPECT_EQ(recorder->startRecordingFromMenuPicker(), "picker already open \u2014 pick a window or cancel");
  time.advance(0);
  {
    std::lock_guard guard(picker->lock);
    EXPECT_TRUE(picker->presented.back().empty());
  }
  ASSERT_TRUE(picker->pick(window(5, 640, 480)));
  EXPECT_FALSE(recorder->menuPickerActive());
  // Stops just short of the menu's 0.8 s delay; the 0.1 s below completes it.
  time.advance(0.7);
  EXPECT_FALSE(recorder->isRecording());
  time.advance(0.1);
  EXPECT_TRUE(recorder->isRecording());
  EXPECT_TRUE(log.contains("[recorder] menu-picker: starting capture"));
  EXPECT_TRUE(alerts->all().empty());

  // A recording that another path starts within the 0.8 s takes the turn:
  // the menu's capture fails and says so.
  ASSERT_EQ(recorder->startRecordingFromMenuPicker(), "already recording");
  recorder->stopRecording();
  ASSERT_EQ(recorder->startRecordingFromMenuPicker(), std::nullopt);
  time.advance(0);
  ASSERT_TRUE(picker->pick(window(6, 640, 480)));
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  // Long enough for the capture at 0.8 s and for the alert which its failure posts to the main
  // queue.
  time.advance(1);
  EXPECT_TRUE(log.contains("[ERROR][recorder] menu-picker recording failed: already recording"));
  // The full list is compared, so the successful start before it must have raised no alert.
  EXPECT_EQ(alerts->all(), (std::vector<std::pair<std::string, std::string>>{
                               {"Couldn't start recording", "already recording"}}));
  recorder->stopRecording();

  // A failing start shows its own error.
  {
    std::lock_guard guard(backend->lock);
    // The lock is let go at the end of this block, because the backend's start takes it when the
    // delayed capture runs.
    backend->startError = "capture failed: window closed";
  }
  ASSERT_EQ(recorder->startRecordingFromMenuPicker(), std::nullopt);
  time.advance(0);
  ASSERT_TRUE(picker->pick(window(7, 640, 480)));
  time.advance(1);
  EXPECT_EQ(alerts->all().back(),
            (std::pair<std::string, std::string>{"Couldn't start recording", "capture failed: window closed"}));

  // Cancelled: a line in the log, no recording; cancelMenuPicker likewise.
  ASSERT_EQ(recorder->startRecordingFromMenuPicker(), std::nullopt);
  time.advance(0);
  ASSERT_TRUE(picker->cancel());
  EXPECT_TRUE(log.contains("[recorder] menu picker cancelled \u2014 no recording started"));
  ASSERT_EQ(recorder->startRecordingFromMenuPicker(), std::nullopt);
  // Cancels before the picker has been presented. Presenting and dismissing are both queued in
  // that order, and the advance below runs them.
  recorder->cancelMenuPicker();
  EXPECT_FALSE(recorder->menuPickerActive());
  // Well past the 0.8 s delay, so a capture wrongly queued by either cancel would have started.
  time.advance(5);
  EXPECT_FALSE(recorder->isRecording());
}

TEST_F(WindowPickerFlowsTest, MenuIsRefusedWhileTheAgentPickerIsOpenAndTheAgentTakesEveryCallback) {
  start();
  EXPECT_EQ(recorder->startRecordingFromMenuPicker(), "another picker is awaiting \u2014 cancel or pick it first");
  // The refusal returns before the menu flag is set, so nothing needs clearing afterwards.
  EXPECT_FALSE(recorder->menuPickerActive());
  ASSERT_TRUE(picker->pick(window(3, 300, 200)));
  // Longer than the menu's delay, which shows that the pick did not also go to the menu flow.
  time.advance(1);
  EXPECT_FALSE(recorder->isRecording());  // pending for the agent, not started by the menu
  EXPECT_EQ(start()["status"], "recording");
}

// A stop with nothing recording answers with an error but still drops the window waiting for the
// agent, so the next call opens a new picker instead of recording the old choice.
TEST_F(WindowPickerFlowsTest, AStopClearsAPendingWindow) {
  start();
  ASSERT_TRUE(picker->pick(window(3, 300, 200)));
  EXPECT_EQ(recorder->stopRecording(), "error: not recording");
  auto next = start();
  EXPECT_EQ(next["status"], "awaiting_human");
  std::lock_guard guard(backend->lock);
  EXPECT_TRUE(backend->targets.empty());
}

// A running recording is checked before any picker state, in both flows, so neither opens a picker
// or leaves a flow waiting.
TEST_F(WindowPickerFlowsTest, RefusalsComeFirst) {
  ASSERT_EQ(recorder->startDisplayRecording(), std::nullopt);
  EXPECT_EQ(start(), (json{{"error", "already recording"}}));
  EXPECT_EQ(recorder->startRecordingFromMenuPicker(), "already recording");
  EXPECT_EQ(picker->presentCount(), 0);
}

}  // namespace
}  // namespace vexa
