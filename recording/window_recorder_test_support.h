#pragma once
// A clock, an action log and a pending folder and name of a test's own, for
// the recorders it makes: nothing it records touches the process's.
#include "recording/action_log.h"
#include "recording/recording_clock.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "recording/window_recorder.h"

namespace vexa::testing {

struct RecorderServices {
  RecordingClock clock;
  ActionLog actionLog;
  RecordingOutputDir outputDir;
  RecordingOutputName outputName;

  WindowRecorder::Services services() { return {clock, actionLog, outputDir, outputName}; }
};

}  // namespace vexa::testing
