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

json activateApp(const Call&) {
  auto app = SessionManager::shared().targetAppSnapshot();
  if (!app) return error(kNoSession);
  // An application that does not come forward is still rescanned.
  platform::get<platform::Workspace>()->activate(app->processIdentifier);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return SessionManager::shared().rescanWithDiff();
}

json startRecording(const Call& call) {
  const auto& arguments = call.arguments;
  std::string mode = base::asciiLower(textArgument(arguments, "mode").value_or("window"));
  if (auto name = textArgument(arguments, "output_name"))
    if (auto stem = RecordingOutputName::sanitize(*name)) RecordingOutputName::shared().setPending(*stem);
  auto& recorder = WindowRecorder::shared();
  if (boolArgument(arguments, "mic") == true) recorder.setNextMicEnabled(true);

  if (mode == "display") {
    if (auto failure = recorder.startDisplayRecording()) return error(*failure);
    return {{"status", "recording"},
            {"mode", "display"},
            {"message", "Recording entire screen. Call stop_recording when done."}};
  }
  auto app = SessionManager::shared().targetAppSnapshot();
  if (!app) {
    // The stem was meant for this window; it must not name a later recording.
    RecordingOutputName::shared().consume();
    return {{"error",
             "no active session. `mode: \"window\"` needs a `session start` first so Vexa knows which window to "
             "capture. For screen-only recording, call with `mode: \"display\"` instead \u2014 no session "
             "required."},
            {"fix", "Either call `session start` first, or retry with `mode: \"display\"`."}};
  }
  return recorder.startWindowRecording(app->processIdentifier);
}

json stopRecording(const Call&) {
  auto& recorder = WindowRecorder::shared();
  auto stopped = recorder.stopRecording();
  auto withDuration = [&](json result) {
    if (auto duration = recorder.lastDurationSeconds()) result["duration_seconds"] = *duration;
    return result;
  };
  if (stopped.rfind("error:", 0) != 0) return withDuration({{"status", "saved"}, {"path", stopped}});
  if (auto rescued = recorder.recentDemoOutput())
    return withDuration({{"status", "saved"},
                         {"path", rescued->path},
                         {"note", "writer reported error but file is valid (" + std::to_string(rescued->size) +
                                      " bytes)"}});
  return error(stopped.substr(7));
}

// The capture surface: "surface", else "mode", when a text.
std::string surfaceOf(const json& arguments) {
  auto surface = textArgument(arguments, "surface");
  if (!surface) surface = textArgument(arguments, "mode");
  return base::unicodeLower(surface.value_or(""));
}

json recordingStart(const Call& call) {
  const auto& arguments = call.arguments;
  // Set before a recorder is chosen, so the stem names a tab recording too.
  if (auto name = textArgument(arguments, "output_name"))
    if (auto stem = RecordingOutputName::sanitize(*name)) RecordingOutputName::shared().setPending(*stem);
  auto tab = tabRecorder();
  if (surfaceOf(arguments) == "browser" && tab->isRunning())
    return tab->startTabRecording(kTabRecordingFps, kTabRecordingQuality);
  return call.router.callTool("start_recording", arguments);
}

json recordingStop(const Call& call) {
  auto tab = tabRecorder();
  if (tab->isRecording()) return tab->stopTabRecording();
  return call.router.callTool("stop_recording", call.arguments);
}

json startDemo(const Call& call) {
  auto id = textArgument(call.arguments, "id");
  if (!id || id->empty()) return error("missing 'id' for start_demo");
  auto& bag = DemoBag::shared();
  if (auto open = bag.id(); open && *open != *id)
    return {{"error", "demo '" + *open + "' is already open \u2014 call end_demo first"}, {"open_demo_id", *open}};
  auto root = bag.open(*id);
  if (!root) return error("failed to open demo bag for '" + *id + "'");
  return {{"status", "demo_open"},
          {"id", bag.id().value_or(*id)},
          {"root", root->string()},
          {"hint", "Each session start/end while this bag is open auto-records a segment."}};
}

json endDemo(const Call&) {
  auto summary = DemoBag::shared().close();
  if (!summary) return error("no demo is open");
  return {{"status", "demo_closed"}, {"manifest", *summary}};
}

json describeScreen(const Call&) {
  return ScreenDescriber::describe({[] { return ScreenshotCapture::shared().capture(); },
                                    [] { return SessionManager::shared().targetAppSnapshot(); }});
}

}  // namespace

void registerRecordingHandlers(HandlerRegistry& registry) {
  registry.add("activate_app", activateApp);
  registry.add("start_recording", startRecording);
  registry.add("stop_recording", stopRecording);
  registry.add("describe_screen", describeScreen);
  registry.add("recording.start", recordingStart);
  registry.add("recording.stop", recordingStop);
  registry.add("recording.start_demo", startDemo);
  registry.add("recording.end_demo", endDemo);
  registry.add("recording.suggest_narrative", [](const Call& call) { return suggestNarrative(call.arguments); });
  registry.add("recording.set_narrative", [](const Call& call) { return setNarrative(call.arguments); });
  registry.add("recording.stitch_demo", [](const Call& call) { return stitchDemo(call.arguments, StitchContext::live()); });
  registry.add("recording.stitch_status",
               [](const Call& call) { return stitchStatus(call.arguments, JobRegistry::shared()); });
  registry.add("recording.permission_status", [](const Call&) { return permissionStatus(); });
  registry.add("recording.presets", [](const Call&) { return presetList(); });
  registry.add("recording.render", [](const Call& call) { return renderRecording(call.arguments); });
  registry.add("recording.transcribe", [](const Call& call) { return transcribeAction(call.arguments); });
  registry.add("recording.revoice", [](const Call& call) { return revoiceAction(call.arguments); });
  registry.add("recording.suggest_cuts", [](const Call& call) { return suggestCutsAction(call.arguments); });
  registry.add("recording.read", [](const Call& call) { return readAction(call.arguments); });
  registry.add("recording.narrate_video", [](const Call& call) { return narrateVideo(call.arguments); });
}

}  // namespace vexa::tools
