#pragma once
// Every spoken word of a narration with its time on the output video, its
// script line and its emphasis colour: recognised from each line's clip, or
// spread over the clip by characters where recognition heard nothing.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "video/stt_aligner.h"
#include "video/video_narrator_script.h"

namespace vexa::VideoNarratorCoordinator {

struct TimedWord {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::string> color;  // the emphasis colour text, as the script wrote it
  friend bool operator==(const TimedWord&, const TimedWord&) = default;
};

struct WordTimings {
  // {"t", "s", "e", "line"[, "emphasize"]} per word, clips in order.
  std::vector<json> words;
  int estimatedLines = 0;  // clips whose times were spread, not heard
};

// Recognises the clips one after another ("en-US").
WordTimings buildWordTimings(const std::vector<Clip>& clips,
                             std::chrono::milliseconds settle = STTAligner::kSettleDelay);

// One clip's words from what recognition heard of it (nothing: estimated).
std::vector<TimedWord> clipWordTimings(const Clip& clip, const std::optional<std::vector<WordTiming>>& recognised,
                                       bool& estimated);

// The words tiling [start, start + duration] by their characters.
std::vector<TimedWord> estimateWordTimings(std::string_view text, double start, double duration);

// Every occurrence of each phrase coloured; a later emphasis wins a shared word.
std::vector<TimedWord> applyEmphasis(std::vector<TimedWord> words, const std::vector<Emphasis>& emphasize);

}  // namespace vexa::VideoNarratorCoordinator
