#pragma once
// The session's part in an open demo: a successful session start begins a
// segment and records it into the segment's folder, and the session's end
// stops that recording and finishes the segment.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "recording/demo_bag.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "tools/tool_services.h"

namespace vexa::tools {

struct DemoSegmentServices {
  DemoBag& bag;
  // Where a segment's recording goes and the stem of its file.
  RecordingOutputDir& outputDir;
  RecordingOutputName& outputName;
  std::function<bool()> chromeIsRunning;
  // A tab or a screen recording runs.
  std::function<bool()> recordingRuns;
  // Nested tool calls ("recording" start and stop).
  std::function<json(const std::string& name, const json& arguments)> callTool;
};

// The demo bag and the screen recorder the tools were handed, and the
// automation browser and its tab recorder.
DemoSegmentServices demoSegmentServices(const ToolServices& services,
                                        std::function<json(const std::string&, const json&)> callTool);

// Adds "demo_segment", "demo_segment_skipped", "demo_segment_error" and
// "demo_orphan_recording_stopped" to a session start's result as the open
// demo calls for; nothing without an open demo.
void beginDemoSegment(json& startResult, const std::string& matchedHint, const DemoSegmentServices& services);

// What the session's end stopped: the segment's folder, taken before the
// stop, and the stop's result when a segment was being recorded.
struct DemoSegmentStop {
  std::optional<std::filesystem::path> segmentDir;
  std::optional<json> stopResult;
  // The stopped recording's length, when its result gives one.
  std::optional<double> durationSeconds() const;
};
DemoSegmentStop stopDemoSegment(const DemoSegmentServices& services);
// Finishes the stopped segment under the note's target ("unknown" without one).
void finishDemoSegment(const DemoSegmentStop& stop, const std::optional<std::string>& noteTarget,
                       const DemoSegmentServices& services);

}  // namespace vexa::tools
