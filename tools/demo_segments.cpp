/*
 * Ties recording to a session while a demo is open. beginDemoSegment opens a segment, points the
 * recorder's output at its folder and starts a recording through a nested tool call, writing the
 * outcome into the start's result. At the end stopDemoSegment stops the recording, and its return
 * value must then go to finishDemoSegment, which closes the segment in the bag. Both ends work on
 * the bag's current segment as their shared state.
 */
#include "tools/demo_segments.h"

#include "ax/session_manager.h"
#include "base/log.h"
#include "recording/window_recorder.h"
#include "tools/session_readers.h"
#include "tools/tab_recorder.h"

namespace vexa::tools {

DemoSegmentServices demoSegmentServices(const ToolServices& services,
                                        std::function<json(const std::string&, const json&)> callTool) {
  // The returned struct and its lambdas hold references, so the bag, the output settings, the
  // sessions and the recorders must outlive it. The two checks read the state when they are
  // called, not when they are made.
  return {
      .bag = services.demos,
      .outputDir = services.outputDir,
      .outputName = services.outputName,
      .chromeIsRunning = [&sessions = services.sessions] { return sessions.browsers().chromeIsRunning(); },
      .recordingRuns = [&screen = services.screenRecorder,
                        &tab = services.tabRecorder] { return tab.isRecording() || screen.isRecording(); },
      .callTool = std::move(callTool),
  };
}

namespace {

json skippedAfterFailedStart(const json& startResult) {
  json skipped = {{"reason", "session_start failed; no recording captured for this segment"}};
  // A missing error text becomes empty and matches neither phrase, which leaves the reason without
  // a hint.
  std::string error = base::textField(startResult, "error").value_or("");
  if (error.find("Chrome crashed on launch") != std::string::npos || error.find("crash-loop") != std::string::npos)
    skipped["hint"] = "Chrome's automation profile crashed. Retry the start with `reset_profile: true`.";
  return skipped;
}

void stopOrphanRecording(json& startResult, const DemoSegmentServices& services) {
  // A stop that answers no path adds nothing to the start's result; one without a duration is
  // reported with 0.
  json stopped = services.callTool("recording", {{"action", "stop"}});
  auto path = base::textField(stopped, "path");
  if (!path) return;
  Log::info("demo-bag", "stopped orphan recording before new segment: " + *path);
  auto duration = stopped.find("duration_seconds");
  startResult["demo_orphan_recording_stopped"] = {
      {"path", *path}, {"duration_seconds", duration != stopped.end() ? *duration : json(0)}};
}

}  // namespace

void beginDemoSegment(json& startResult, const std::string& matchedHint, const DemoSegmentServices& services) {
  auto& bag = services.bag;
  if (!bag.isOpen()) return;
  if (startResult.contains("error")) {
    startResult["demo_segment_skipped"] = skippedAfterFailedStart(startResult);
    return;
  }
  std::string target = targetHintArguments(startResult, matchedHint);
  bool web = base::textField(startResult, "browser").has_value();
  // Checked before beginSegment, so a start without Chrome leaves no segment open.
  if (web && !services.chromeIsRunning()) {
    startResult["demo_segment_skipped"] = {
        {"reason", "Chrome's automation process is not running \u2014 segment recording skipped"},
        {"hint",
         "Retry session start with `reset_profile: true` (Vexa will rotate a corrupted profile, common after "
         "force-quit / Chrome update / system update)."}};
    return;
  }
  auto folder = bag.beginSegment(target);
  if (!folder) return;
  // The earlier recording is stopped before the new output folder is set and before the new start,
  // so the two do not overlap.
  if (services.recordingRuns()) stopOrphanRecording(startResult, services);

  // Folder and file stem must be in place before the start call, whose arguments carry only the
  // action and the mode.
  services.outputDir.setPending(folder->string());
  services.outputName.setPending("video");
  json recording = services.callTool("recording", {{"action", "start"}, {"mode", web ? "browser" : "display"}});
  // A status is what marks a successful start. Without one the current segment is cleared, so the
  // session's end does not try to stop and finish a segment that was not recorded.
  if (!base::textField(recording, "status")) {
    bag.clearCurrentSegment();
    json failure = {{"error", base::textField(recording, "error").value_or("recording start returned no status")}};
    // Chrome was running at the earlier check, so asking again tells an exit in between from other
    // causes.
    if (web && !services.chromeIsRunning())
      failure["hint"] =
          "Chrome's automation process exited after session start. Try `reset_profile: true` on the next session "
          "start.";
    startResult["demo_segment_error"] = failure;
    return;
  }
  startResult["demo_segment"] = {
      {"dir", folder->filename().string()}, {"target", target}, {"kind", web ? "browser" : "native"}};
}

std::optional<double> DemoSegmentStop::durationSeconds() const {
  if (!stopResult) return std::nullopt;
  auto duration = stopResult->find("duration_seconds");
  if (duration == stopResult->end() || !duration->is_number()) return std::nullopt;
  return duration->get<double>();
}

DemoSegmentStop stopDemoSegment(const DemoSegmentServices& services) {
  DemoSegmentStop stop;
  stop.segmentDir = services.bag.currentSegmentDir();
  if (services.bag.isOpen() && services.bag.hasCurrentSegment())
    stop.stopResult = services.callTool("recording", {{"action", "stop"}});
  return stop;
}

void finishDemoSegment(const DemoSegmentStop& stop, const std::optional<std::string>& noteTarget,
                       const DemoSegmentServices& services) {
  // No stop result means no segment was being recorded, so there is nothing to finish.
  if (!stop.stopResult) return;
  auto transport = base::textField(*stop.stopResult, "transport").value_or("");
  // The kind comes from how the recording was made, not from the session: a transport containing
  // "cdp" is "browser", and another or a missing one is "native".
  std::string kind = transport.find("cdp") != std::string::npos ? "browser" : "native";
  services.bag.finishSegment(noteTarget.value_or("unknown"), kind, base::textField(*stop.stopResult, "path"),
                             stop.durationSeconds());
}

}  // namespace vexa::tools
