/*
 * Brings the target app forward, starts and stops recordings, opens and closes demo bags, and
 * binds these and the stitch, render, narrative and video-reading actions to their tool names.
 * `recording.start` and `recording.stop` come first in the path: they use the tab recorder when it
 * applies and otherwise go back through the router to `start_recording` and `stop_recording`,
 * which drive the screen recorder. The output name does not travel with the start itself but waits
 * as a pending stem in the shared `RecordingOutputName`, so it has to be set before a recorder
 * starts.
 */
#include <chrono>
#include <thread>

#include "ax/session_manager.h"
#include "base/error_result.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "recording/demo_bag.h"
#include "recording/job_registry.h"
#include "recording/recording_output_name.h"
#include "recording/screen_describer.h"
#include "recording/window_recorder.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"
#include "tools/narrate_actions.h"
#include "tools/narrative_actions.h"
#include "tools/native_input_tool.h"
#include "tools/render_actions.h"
#include "tools/stitch_actions.h"
#include "tools/tab_recorder.h"
#include "tools/video_read_actions.h"
#include "web/screenshot_capture.h"

namespace vexa::tools {
namespace {

using base::error;

constexpr int kTabRecordingFps = 15;
constexpr int kTabRecordingQuality = 92;

json activateApp(SessionManager& session) {
  auto app = session.targetAppSnapshot();
  if (!app) return error(kNoSession);
  // An application that does not come forward is still rescanned.
  platform::get<platform::Workspace>()->activate(app->processIdentifier);
  // Coming forward takes a moment, so a rescan without this pause could still see the app as it
  // was. The wait blocks the calling thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return session.rescanWithDiff();
}

json startRecording(const Call& call, const ToolServices& s) {
  const auto& arguments = call.arguments;
  // Only "display" is matched below. A missing mode and every other text, "browser" included, take
  // the window path.
  std::string mode = base::asciiLower(textArgument(arguments, "mode").value_or("window"));
  if (auto name = textArgument(arguments, "output_name"))
    if (auto stem = RecordingOutputName::sanitize(*name)) s.outputName.setPending(*stem);
  auto& recorder = s.screenRecorder;
  // Only an explicit true touches the microphone setting; false or a missing argument leaves the
  // recorder as it is.
  if (boolArgument(arguments, "mic") == true) recorder.setNextMicEnabled(true);

  // Display capture needs no target app, so it is settled before the session is asked for one. The
  // recorder returns a failure text, and an empty optional means it has started.
  if (mode == "display") {
    if (auto failure = recorder.startDisplayRecording()) return error(*failure);
    return {{"status", "recording"},
            {"mode", "display"},
            {"message", "Recording entire screen. Call stop_recording when done."}};
  }
  auto app = s.sessions.targetAppSnapshot();
  if (!app) {
    // The stem was meant for this window; it must not name a later recording.
    s.outputName.consume();
    return {{"error",
             "no active session. `mode: \"window\"` needs a `session start` first so Vexa knows which window to "
             "capture. For screen-only recording, call with `mode: \"display\"` instead \u2014 no session "
             "required."},
            {"fix", "Either call `session start` first, or retry with `mode: \"display\"`."}};
  }
  return recorder.startWindowRecording(app->processIdentifier);
}

// The recorder answers with one string for both outcomes: the saved path, or a text that starts
// with "error:". Even after an error the answer is "saved" when the recorder can name a recent
// demo output.
json stopRecording(WindowRecorder& recorder) {
  auto stopped = recorder.stopRecording();
  auto withDuration = [&](json result) {
    // The key is left out when the recorder knows no length, so a caller must not count on it.
    if (auto duration = recorder.lastDurationSeconds()) result["duration_seconds"] = *duration;
    return result;
  };
  // Searching backwards from position 0 can match only at the very start, so "error:" later in a
  // path does not count as a failure.
  if (stopped.rfind("error:", 0) != 0) return withDuration({{"status", "saved"}, {"path", stopped}});
  if (auto rescued = recorder.recentDemoOutput())
    return withDuration({{"status", "saved"},
                         {"path", rescued->path},
                         {"note", "writer reported error but file is valid (" + std::to_string(rescued->size) +
                                      " bytes)"}});
  // Seven characters are the prefix and the space after it: "error: not recording" becomes "not
  // recording".
  return error(stopped.substr(7));
}

// The capture surface: "surface", else "mode", when a text.
std::string surfaceOf(const json& arguments) {
  // A surface that is no text counts as missing, so {"surface": 3, "mode": "Browser"} gives
  // "browser". A text surface wins even when mode disagrees.
  auto surface = textArgument(arguments, "surface");
  if (!surface) surface = textArgument(arguments, "mode");
  return base::unicodeLower(surface.value_or(""));
}

json recordingStart(const Call& call, RecordingOutputName& outputName, TabRecorder& tab) {
  const auto& arguments = call.arguments;
  // Set before a recorder is chosen, so the stem names a tab recording too.
  if (auto name = textArgument(arguments, "output_name"))
    if (auto stem = RecordingOutputName::sanitize(*name)) outputName.setPending(*stem);
  // Both conditions must hold. A browser request while the tab recorder's browser is not running
  // goes on to `start_recording` with its arguments unchanged, where the same output name is read
  // once more.
  if (surfaceOf(arguments) == "browser" && tab.isRunning())
    return tab.startTabRecording(kTabRecordingFps, kTabRecordingQuality);
  return call.router.callTool("start_recording", arguments);
}

json recordingStop(const Call& call, TabRecorder& tab) {
  // The recorder's state decides here, not the arguments: a stop that names the display still ends
  // a running tab recording.
  if (tab.isRecording()) return tab.stopTabRecording();
  return call.router.callTool("stop_recording", call.arguments);
}

json startDemo(const Call& call, DemoBag& bag) {
  auto id = textArgument(call.arguments, "id");
  if (!id || id->empty()) return error("missing 'id' for start_demo");
  // The bag's stored id is compared with the id exactly as sent. After opening "My Demo/2024"
  // under a cleaned-up id, sending the first spelling again is refused, while sending the stored
  // id passes on to `open` and resumes the demo.
  if (auto open = bag.id(); open && *open != *id)
    return {{"error", "demo '" + *open + "' is already open \u2014 call end_demo first"}, {"open_demo_id", *open}};
  auto root = bag.open(*id);
  if (!root) return error("failed to open demo bag for '" + *id + "'");
  return {{"status", "demo_open"},
          {"id", bag.id().value_or(*id)},
          {"root", root->string()},
          {"hint", "Each session start/end while this bag is open auto-records a segment."}};
}

json endDemo(DemoBag& bag) {
  // Closing yields nothing when no bag was open, and that is the only failure told apart here.
  auto summary = bag.close();
  if (!summary) return error("no demo is open");
  return {{"status", "demo_closed"}, {"manifest", *summary}};
}

// The describer gets two callables instead of finished values, so the screenshot and the app
// snapshot are taken when it asks for them.
json describeScreen(ScreenshotCapture& screenshots, SessionManager& session) {
  return ScreenDescriber::describe({[&screenshots] { return screenshots.capture(); },
                                    [&session] { return session.targetAppSnapshot(); }});
}

}  // namespace

// The handlers keep references to the services, not to the `services` parameter, so the service
// objects must outlive the registry.
void registerRecordingHandlers(HandlerRegistry& registry, const ToolServices& services) {
  auto& session = services.sessions;
  auto& screen = services.screenRecorder;
  auto& demos = services.demos;
  auto& gate = services.humanGate;
  registry.add("activate_app", [&session](const Call&) { return activateApp(session); });
  registry.add("start_recording", [s = services](const Call& call) { return startRecording(call, s); });
  registry.add("stop_recording", [&screen](const Call&) { return stopRecording(screen); });
  registry.add("describe_screen", [&screenshots = services.screenshots, &session](const Call&) {
    return describeScreen(screenshots, session);
  });
  registry.add("recording.start", [&outputName = services.outputName, &tab = services.tabRecorder](const Call& call) {
    return recordingStart(call, outputName, tab);
  });
  registry.add("recording.stop", [&tab = services.tabRecorder](const Call& call) { return recordingStop(call, tab); });
  registry.add("recording.start_demo", [&demos](const Call& call) { return startDemo(call, demos); });
  registry.add("recording.end_demo", [&demos](const Call&) { return endDemo(demos); });
  registry.add("recording.suggest_narrative", [](const Call& call) { return suggestNarrative(call.arguments); });
  registry.add("recording.set_narrative", [](const Call& call) { return setNarrative(call.arguments); });
  // The demo root is passed as a function because the open demo changes over time; a path read
  // here would be fixed at registration.
  StitchContext stitch{gate, services.jobs, StitchServices::live(services.speech, demos),
                       [&demos] { return demos.rootDir(); }};
  registry.add("recording.stitch_demo", [stitch](const Call& call) { return stitchDemo(call.arguments, stitch); });
  registry.add("recording.stitch_status",
               [&jobs = services.jobs](const Call& call) { return stitchStatus(call.arguments, jobs); });
  registry.add("recording.permission_status", [&screen](const Call&) { return permissionStatus(screen); });
  registry.add("recording.presets", [](const Call&) { return presetList(); });
  registry.add("recording.render", [&renderer = services.backgrounds](const Call& call) {
    return renderRecording(call.arguments, renderer);
  });
  // One set of tasks is built here and copied into the transcribe, revoice, suggest_cuts and read
  // handlers.
  auto tasks = videoReadTasks(gate, services.speech);
  registry.add("recording.transcribe", [tasks](const Call& call) { return transcribeAction(call.arguments, tasks); });
  registry.add("recording.revoice",
               [tasks, &gate](const Call& call) { return revoiceAction(call.arguments, tasks, gate); });
  registry.add("recording.suggest_cuts", [tasks](const Call& call) { return suggestCutsAction(call.arguments, tasks); });
  registry.add("recording.read", [tasks](const Call& call) { return readAction(call.arguments, tasks); });
  registry.add("recording.narrate_video", [&gate, &speech = services.speech](const Call& call) {
    return narrateVideo(call.arguments, gate, speech);
  });
}

}  // namespace vexa::tools
