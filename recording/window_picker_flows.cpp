// The two flows on the one window picker: the agent's, which never blocks
// and hands the pick to the agent's next call, and the menu's, whose pick
// starts the recording itself. The picker's fields are guarded by the
// recorder's lock, since the main thread, the tool threads and the picker's
// callbacks all change them; the delayed steps look at the prompt id and
// the recorder's state again when they run.
#include <algorithm>

#include "base/log.h"
#include "platform/human_gate.h"
#include "platform/platform.h"
#include "platform/window_picker.h"
#include "platform/workspace.h"
#include "recording/window_recorder.h"

namespace vexa {
namespace {

// Time between a menu pick and its capture. Another recording can start in this gap, so
// startCapture's refusal is a normal result there.
constexpr auto kMenuCaptureDelay = std::chrono::milliseconds(800);

// The cast avoids the six decimals std::to_string gives a double: 30.0 reads "30", not
// "30.000000". A fraction of a second would be dropped in the text, though the timer counts
// milliseconds.
std::string wholeSeconds() { return std::to_string(static_cast<int>(WindowRecorder::asyncPickerTimeout)); }

std::string newPickerPrompt() {
  return "Pick the window you want to record in the window picker Vexa just opened. The picker stays up for " +
         wholeSeconds() +
         " seconds \u2014 if you miss it, call `recording start mode:\"window\"` again to reopen.";
}

// Used when a call repeats during the wait; unlike newPickerPrompt it leaves out the advice to
// call again, as the picker is still up.
std::string openPickerPrompt() {
  return "Pick the window you want to record in the window picker Vexa opened. The picker stays up for " +
         wholeSeconds() + " seconds.";
}

constexpr const char* kPickerHint =
    "Look for the system 'Choose a window to share' UI. If you prefer to skip the picker entirely, use `recording "
    "start mode:\"display\"` instead.";
constexpr const char* kPickerInstructions =
    "Relay `prompt` to the user verbatim. The picker clears itself when the user picks a window (or times out). Do "
    "NOT call `web resume` \u2014 just call `recording start mode:\"window\"` again, and the cached selection will "
    "start the recording.";

// The gate's answer to the picker's wait; without a gate the wait is only
// described, never registered.
json askForWindow(HumanGate* gate, const std::string& prompt) {
  // The gate registers the wait, and its answer can carry a prompt_id. The description below has
  // none, which startWindowRecording turns into an empty id.
  if (gate) return gate->request("window_picker", prompt, std::string(kPickerHint));
  return {{"status", "awaiting_human"}, {"reason", "window_picker"}, {"prompt", prompt}, {"hint", kPickerHint}};
}

// The other applications' ids, so the picker shows the target's windows
// only; empty when the target has no id of its own.
std::vector<std::string> excludedApplicationIds(pid_t pid) {
  // An empty list excludes nothing, so without a workspace the picker still opens and offers
  // windows of every application.
  if (!platform::isInstalled<platform::Workspace>()) return {};
  auto running = platform::get<platform::Workspace>()->runningApplications();
  auto target = std::find_if(running.begin(), running.end(),
                             [&](const platform::RunningApplication& app) { return app.processIdentifier == pid; });
  // The target is found by process but the exclusion works by application id. Without the target's
  // id its own windows could not be told from the rest, so nothing is excluded.
  if (target == running.end() || !target->bundleIdentifier || target->bundleIdentifier->empty()) return {};
  std::vector<std::string> excluded;
  // A second process sharing the target's id stays visible, and applications without an id cannot
  // be listed. With Editor, Form and Form running and Form as target, only Editor is excluded.
  for (const auto& app : running)
    if (app.bundleIdentifier && !app.bundleIdentifier->empty() && *app.bundleIdentifier != *target->bundleIdentifier)
      excluded.push_back(*app.bundleIdentifier);
  return excluded;
}

// Fractions of the frame are cut off by the casts. The size is the one the window had when picked,
// even if the capture starts later.
CaptureTarget windowTarget(const platform::ShareableWindow& window) {
  return CaptureTarget{CaptureTarget::Kind::window,
                       static_cast<int>(window.frame.x),
                       static_cast<int>(window.frame.y),
                       static_cast<int>(window.frame.width),
                       static_cast<int>(window.frame.height),
                       1.0,
                       window.windowID};
}

}  // namespace

// Wraps a step for a queue that may run it after the recorder is gone. The task holds Life only
// weakly, so waiting in a queue does not prolong it. The shared lock is held for the whole step,
// so steps can overlap each other, but code taking that lock exclusively waits for them.
std::function<void()> WindowRecorder::whileAlive(std::function<void(WindowRecorder&)> step) {
  return [life = std::weak_ptr<Life>(life_), step = std::move(step)] {
    // Declared before the guard and so destroyed after it: the mutex inside Life outlives its
    // unlocking.
    auto held = life.lock();
    if (!held) return;
    std::shared_lock guard(held->lock);
    if (held->recorder) step(*held->recorder);
  };
}

// Each call takes one path, in this order: refuse, start the window picked earlier, report how the
// last picker ended, repeat the open wait, or open a new picker. It never waits for the user; the
// pick arrives through pickerDidPick and is used by the next call.
json WindowRecorder::startWindowRecording(pid_t pid) {
  if (isRecording()) return {{"error", "already recording"}};
  if (auto denied = checkScreenRecordingPermission()) return {{"error", *denied}};

  std::optional<CaptureTarget> pending;
  std::optional<std::string> outcome;
  {
    std::lock_guard guard(lock);
    // Taking the value out under the lock means one pick can start only one recording, even with
    // two calls at once.
    pending = std::exchange(pendingFilter, std::nullopt);
    // Reading the outcome also clears it, so an ending is reported once and the following call
    // opens a new picker.
    if (!pending) outcome = std::exchange(lastPickerOutcome, std::nullopt);
    if (!pending && !outcome && pickerActive && asyncPickerPromptId)
      return {{"status", "awaiting_human"},
              {"reason", "window_picker"},
              {"prompt", openPickerPrompt()},
              {"prompt_id", *asyncPickerPromptId},
              {"note", "picker still awaiting your selection"}};
    // Set before the picker can report anything, because finishAsyncPicker returns at once while
    // this is false.
    if (!pending && !outcome) pickerActive = true;
  }
  if (pending) {
    Log::info("recorder", "Consuming pending window selection");
    // The pick is already used up, so after a failed start the next call does not try the same
    // window again.
    if (auto failure = startCapture(*pending)) return {{"error", *failure}};
    return {{"status", "recording"},
            {"mode", "window"},
            {"message", "Recording started. Navigate the app, use speak for narration, then call stop_recording."}};
  }
  if (outcome)
    return {{"error", "previous window picker was " + *outcome +
                          ". Call `recording start mode:\"window\"` again to reopen it, or use `mode:\"display\"` "
                          "instead."}};

  auto result = askForWindow(environment_.gate, newPickerPrompt());
  result["instructions"] = kPickerInstructions;
  // Without an id from the gate this is an empty string, which still fills the optional below; the
  // callbacks test only whether it has a value, so they still go to the agent's flow.
  std::string promptId = result.contains("prompt_id") && result["prompt_id"].is_string()
                             ? result["prompt_id"].get<std::string>()
                             : std::string();
  {
    std::lock_guard guard(lock);
    // Must be stored before the picker is presented: callbacks choose the agent's flow by it and
    // the time-out compares against it.
    asyncPickerPromptId = promptId;
  }
  auto excluded = excludedApplicationIds(pid);
  environment_.onMain(whileAlive([excluded, promptId](WindowRecorder& recorder) {
    // This may fail at once and finish the flow. The timer is set all the same, and later finds
    // the picker inactive.
    recorder.presentPicker(excluded);
    // The user's time runs from when the picker shows, however late a busy
    // machine shows it.
    recorder.environment_.onMainAfter(std::chrono::milliseconds(static_cast<int>(asyncPickerTimeout * 1000)),
                                      recorder.whileAlive([promptId](WindowRecorder& again) {
                                        again.handleAsyncPickerTimeout(promptId);
                                      }));
  }));
  return result;
}

// An empty result means the picker was asked for, not that recording began. The checks and the
// claim share one lock, so two quick menu clicks cannot both open a picker.
std::optional<std::string> WindowRecorder::startRecordingFromMenuPicker() {
  if (isRecording()) return std::string("already recording");
  if (auto denied = checkScreenRecordingPermission()) return denied;
  {
    std::lock_guard guard(lock);
    if (menuPickerActive_) return std::string("picker already open \u2014 pick a window or cancel");
    // The callbacks look at the agent's id first, so a window picked for the menu would otherwise
    // go to the agent.
    if (asyncPickerPromptId) return std::string("another picker is awaiting \u2014 cancel or pick it first");
    menuPickerActive_ = true;
  }
  environment_.onMain(whileAlive([](WindowRecorder& recorder) { recorder.presentPicker(std::nullopt); }));
  return std::nullopt;
}

// Does nothing when no menu picker is open, which keeps the log free of a cancel that never
// happened.
void WindowRecorder::cancelMenuPicker() {
  if (menuPickerActive()) finishMenuPicker(std::nullopt);
}

bool WindowRecorder::menuPickerActive() {
  std::lock_guard guard(lock);
  return menuPickerActive_;
}

void WindowRecorder::presentPicker(std::optional<std::vector<std::string>> excluded) {
  if (!platform::isInstalled<platform::WindowPicker>()) {
    // Taking the ordinary failure path clears the waiting flow, which would otherwise stay open
    // with no picker to end it.
    pickerDidFail("no window picker on this system");
    return;
  }
  std::weak_ptr<Life> life = life_;
  // The same protection as whileAlive, but the step runs before this returns, so the callbacks
  // below may capture their arguments by reference.
  auto reach = [life](auto step) {
    auto held = life.lock();
    if (!held) return;
    std::shared_lock guard(held->lock);
    if (held->recorder) step(*held->recorder);
  };
  platform::WindowPicker::Callbacks callbacks{
      [reach](const platform::ShareableWindow& window) {
        reach([&](WindowRecorder& recorder) { recorder.pickerDidPick(window); });
      },
      [reach] { reach([](WindowRecorder& recorder) { recorder.pickerDidCancel(); }); },
      [reach](const std::string& description) {
        reach([&](WindowRecorder& recorder) { recorder.pickerDidFail(description); });
      }};
  platform::get<platform::WindowPicker>()->present(excluded.value_or(std::vector<std::string>{}),
                                                   std::move(callbacks));
}

void WindowRecorder::dismissPicker() {
  // The check matters when no picker is installed: that failure also ends in a finish step, which
  // posts a dismissal.
  if (platform::isInstalled<platform::WindowPicker>()) platform::get<platform::WindowPicker>()->dismiss();
}

// Routes a pick to whichever flow is open, the agent's first; with neither open, as after a
// time-out, the pick is dropped. The flags are copied and the lock released first, because the
// finishing methods take it themselves.
void WindowRecorder::pickerDidPick(const platform::ShareableWindow& window) {
  bool agent, menu;
  {
    std::lock_guard guard(lock);
    agent = asyncPickerPromptId.has_value();
    menu = menuPickerActive_;
  }
  if (agent)
    finishAsyncPicker("selected", windowTarget(window));
  else if (menu)
    finishMenuPicker(windowTarget(window));
}

void WindowRecorder::pickerDidCancel() {
  bool agent, menu;
  {
    std::lock_guard guard(lock);
    agent = asyncPickerPromptId.has_value();
    menu = menuPickerActive_;
  }
  if (agent)
    finishAsyncPicker("cancelled", std::nullopt);
  else if (menu)
    finishMenuPicker(std::nullopt);
}

// The description goes only to the log. The agent's next call hears "failed", and the menu flow
// ends as if cancelled.
void WindowRecorder::pickerDidFail(const std::string& description) {
  bool agent, menu;
  {
    std::lock_guard guard(lock);
    agent = asyncPickerPromptId.has_value();
    menu = menuPickerActive_;
  }
  if (agent) {
    Log::error("recorder", "async picker failed: " + description);
    finishAsyncPicker("failed", std::nullopt);
  } else if (menu) {
    Log::error("recorder", "menu picker failed: " + description);
    finishMenuPicker(std::nullopt);
  }
}

void WindowRecorder::handleAsyncPickerTimeout(const std::string& promptId) {
  {
    std::lock_guard guard(lock);
    // Timers are not withdrawn when a picker ends. An inactive picker or another prompt's id marks
    // this one as stale, so it cannot close a later picker.
    if (!pickerActive || asyncPickerPromptId != promptId) return;
  }
  finishAsyncPicker("timed_out", std::nullopt);
}

// Every ending of the agent's picker comes here, and the first one wins: it clears pickerActive
// under the lock, so a pick racing the time-out finds nothing left to finish.
void WindowRecorder::finishAsyncPicker(const std::string& outcome, std::optional<CaptureTarget> window) {
  std::string promptId;
  {
    std::lock_guard guard(lock);
    if (!pickerActive) return;
    // Copied before the reset, since the gate still needs the id after the lock is released.
    promptId = asyncPickerPromptId.value_or("");
    asyncPickerPromptId.reset();
    pickerActive = false;
    if (window) {
      pendingFilter = window;
      lastPickerOutcome.reset();
    } else {
      lastPickerOutcome = outcome;
    }
  }
  environment_.onMain(whileAlive([](WindowRecorder& recorder) { recorder.dismissPicker(); }));
  Log::info("recorder", "async picker finished: outcome=" + outcome);
  // Comes after the pick or outcome is stored, so an agent that is woken by it finds the result on
  // its next call.
  if (HumanGate* gate = environment_.gate) gate->resume(promptId);
}

void WindowRecorder::finishMenuPicker(std::optional<CaptureTarget> window) {
  {
    std::lock_guard guard(lock);
    menuPickerActive_ = false;
  }
  environment_.onMain(whileAlive([](WindowRecorder& recorder) { recorder.dismissPicker(); }));
  // The window is copied into the task, as the parameter is gone by the time the delay has passed.
  if (window)
    environment_.inBackgroundAfter(kMenuCaptureDelay, whileAlive([window = *window](WindowRecorder& recorder) {
                                     recorder.startMenuPickedCapture(window);
                                   }));
  else
    Log::info("recorder", "menu picker cancelled \u2014 no recording started");
}

void WindowRecorder::startMenuPickedCapture(const CaptureTarget& window) {
  Log::info("recorder", "menu-picker: starting capture");
  // A recording started meanwhile by another path makes this one fail with
  // "already recording", which the alert shows.
  if (auto failure = startCapture(window)) {
    Log::error("recorder", "menu-picker recording failed: " + *failure);
    // This runs in the background, so the alert is handed to the main thread with its own copy of
    // the text.
    environment_.onMain(
        whileAlive([error = *failure](WindowRecorder& recorder) { recorder.showStartFailureAlert(error); }));
  }
}

void WindowRecorder::showStartFailureAlert(const std::string& error) {
  // Without an alert service the failure is still in the log, written before this step was posted.
  if (platform::isInstalled<platform::Alerts>())
    platform::get<platform::Alerts>()->showWarning("Couldn't start recording", error);
}

}  // namespace vexa
