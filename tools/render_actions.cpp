/*
 * Answers for the capture permission and the preset catalogue, and turns a render request into
 * options for the background renderer. A render checks its input, preset and ranges in turn and
 * returns the first error before the renderer is touched. The render itself runs as a job task
 * that is waited for, and the answer then repeats the settings that were applied.
 */
#include "tools/render_actions.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/error_result.h"
#include "base/paths.h"
#include "recording/window_recorder.h"
#include "tools/arguments.h"
#include "tools/job_task.h"
#include "tools/time_ranges.h"
#include "video/asset.h"
#include "video/video_background_renderer.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

using base::error;

constexpr const char* kPermissionFix = "Start Vexa in an X11 session (DISPLAY set), then call permission_status again.";

// "demo.slate.1.5x.cut.mp4" beside "demo.mp4".
fs::path defaultOutput(const fs::path& input, const std::string& presetID, double speed, bool cut, bool trimmed) {
  std::string suffix = presetID;
  if (speed != 1.0) {
    char text[64];
    // "%g" drops trailing zeros, so 1.5 gives "1.5x" and 2.0 gives "2x".
    std::snprintf(text, sizeof text, "%gx", speed);
    suffix += std::string(".") + text;
  }
  // A cut hides a trim in the name: with both, only ".cut" is added.
  if (cut)
    suffix += ".cut";
  else if (trimmed)
    suffix += ".trim";
  // Only the last extension is dropped, so "demo.v2.mp4" keeps its "demo.v2". The result ends in
  // ".mp4" whatever the input was.
  return input.parent_path() / (input.stem().string() + "." + suffix + ".mp4");
}

}  // namespace

json permissionReport(const std::optional<std::string>& denial) {
  // An empty denial means granted. The denial's own text is not passed on; the caller gets the
  // fixed advice instead.
  if (!denial) return {{"screen_recording", "granted"}};
  return {{"screen_recording", "denied"}, {"fix", kPermissionFix}};
}

json permissionStatus(WindowRecorder& recorder) { return permissionReport(recorder.checkScreenRecordingPermission()); }

json presetList() {
  json presets = json::array();
  for (const auto& preset : BackgroundPresets::all()) presets.push_back({{"id", preset.id}, {"name", preset.name}});
  return {{"presets", presets}};
}

json unknownPreset(const std::string& name) {
  std::string available;
  for (const auto& preset : BackgroundPresets::all()) available += (available.empty() ? "" : ", ") + preset.id;
  return {{"error", "unknown preset '" + name + "'"}, {"available", available}};
}

json renderRecording(const json& arguments, VideoBackgroundRenderer& renderer) {
  const std::string given = textOrEmpty(arguments, "input");
  if (given.empty()) return error("render requires 'input' (path to source .mp4)");
  const fs::path input = base::expandingTildeInPath(given);
  std::error_code ec;
  // With the error code overload a failed lookup does not throw; it counts as a missing file.
  if (!fs::exists(input, ec)) return error("input not found: " + input.string());

  const std::string presetID = textArgument(arguments, "preset").value_or(BackgroundPresets::defaultPresetID());
  auto preset = BackgroundPresets::preset(presetID);
  // A missing preset takes the default, but a name that matches none is refused, not replaced.
  if (!preset) return unknownPreset(presetID);

  // Out-of-range speeds are pulled in, not refused: 0 becomes 0.1 and 50 becomes 10. The file
  // name, the render and the answer all use the clamped value.
  const double speed = std::clamp(doubleArgument(arguments, "speed").value_or(1.0), 0.1, 10.0);
  const auto trimStart = doubleArgument(arguments, "trim_start");
  const auto trimEnd = doubleArgument(arguments, "trim_end");

  // The length is passed as a function, so the file is opened only if the ranges call for it. An
  // empty result tells that it could not be loaded.
  auto keepRanges = renderKeepRanges(arguments, [&]() -> std::optional<double> {
    auto asset = Asset::load(input);
    if (!asset) return std::nullopt;
    return asset->duration.seconds();
  });
  if (!keepRanges) return error(keepRanges.error());

  const std::string named = textOrEmpty(arguments, "output");
  const fs::path output = named.empty()
                              ? defaultOutput(input, presetID, speed, keepRanges->has_value(), trimStart || trimEnd)
                              : fs::path(base::expandingTildeInPath(named));

  VideoBackgroundRenderer::Options options;
  options.preset = *preset;
  options.speed = speed;
  options.trimStart = trimStart;
  options.trimEnd = trimEnd;
  // There are two layers: the outer one was checked for an error above, and the inner one is empty
  // when no ranges apply.
  if (*keepRanges) options.keepRanges = **keepRanges;

  // A task that dies without answering must not read as a finished render.
  auto failure = runJobTask<std::optional<std::string>>(
      std::string("the render task ended without an answer"),
      [&renderer, input, output, options]() -> std::optional<std::string> {
        // Success is the empty optional and a text is the failure. The paths and options are
        // copied into the task, but the renderer is held by reference and must outlive it.
        auto rendered = renderer.render(input, output, options);
        if (!rendered) return rendered.error().description;
        return std::nullopt;
      });
  if (failure) return error("render failed: " + *failure);

  json result{{"status", "ok"}, {"output", output.string()}, {"preset", preset->id}};
  // Settings left at their default are omitted, so a plain render answers with status, output and
  // preset alone.
  if (speed != 1.0) result["speed"] = speed;
  if (trimStart) result["trim_start"] = *trimStart;
  if (trimEnd) result["trim_end"] = *trimEnd;
  if (*keepRanges) {
    json pairs = json::array();
    for (const auto& [start, end] : **keepRanges) pairs.push_back({start, end});
    result["keep_ranges"] = pairs;
  }
  return result;
}

}  // namespace vexa::tools
