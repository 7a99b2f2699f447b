#pragma once
// Narrating a video: every script line spoken through the speech manager and
// laid on the video at its anchor, with speed changes, freeze-frame pauses,
// underlines under on-screen text, word-timed subtitles and a background;
// written beside the input as "<base>.narrated.mp4" with the spoken words in
// "<base>.words.json". Never throws: a failure is {"error": text}.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "video/background_presets.h"
#include "video/composition_export.h"
#include "video/stt_aligner.h"
#include "video/video_narrator_script.h"

namespace vexa {
class TTSManager;
}

namespace vexa::VideoNarratorCoordinator {

struct NarrationRequest {
  std::string input;  // a leading "~" is the home folder
  std::vector<ScriptLine> script{};  // sorted by t
  std::string voice;
  std::vector<Annotation> annotations{};
  bool subtitles = false;
  std::optional<BackgroundPreset> background{};  // the video at 82 % on its gradient
  double speed = 1.0;  // clamped to 0.1–10; ignored for the video when segments are given
  std::vector<SpeedSegment> speedSegments{};
  std::vector<Pause> pauses{};  // sorted by t
  bool mixNarration = true;  // false: the lines only time the subtitles and the word list
  bool muteSource = false;
};

// What a narration reaches beyond the media layer; tests bring their own.
struct NarrationSeams {
  std::chrono::milliseconds settle = STTAligner::kSettleDelay;
  ExportSeams exportSeams;
};

// {"status": "ok", "output", "lines_rendered", "voice", ...} or {"error"}.
// Works in a private folder "vexa-narrate-<UUID>" of $TMPDIR (else /tmp),
// removed before it returns; an earlier narrated file survives a failure.
// Every line is spoken through `speech`.
json narrate(const NarrationRequest& request, TTSManager& speech, const NarrationSeams& seams = {});

}  // namespace vexa::VideoNarratorCoordinator
