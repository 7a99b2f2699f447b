#include <chrono>
#include <thread>

#include "ax/session_manager.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "recording/recording_output_name.h"
#include "recording/window_recorder.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"
#include "tools/native_input_tool.h"
#include "web/human_gate.h"

namespace vexa::tools {
namespace {

json error(const std::string& text) { return {{"error", text}}; }

// The recorder's window picker waits on the one human gate of the process.
class SharedHumanGate : public HumanWait {
 public:
  json request(const std::string& reason, const std::string& prompt, const std::optional<std::string>& hint) override {
    return HumanGate::shared().request(reason, prompt, hint);
  }
  void resume(const std::string& promptId) override { HumanGate::shared().resume(promptId); }
};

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

}  // namespace

void registerRecordingHandlers(HandlerRegistry& registry) {
  if (!platform::isInstalled<HumanWait>()) platform::install<HumanWait>(std::make_shared<SharedHumanGate>());
  registry.add("activate_app", activateApp);
  registry.add("start_recording", startRecording);
  registry.add("stop_recording", stopRecording);
}

}  // namespace vexa::tools
