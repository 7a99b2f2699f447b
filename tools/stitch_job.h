#pragma once
// The work behind an approved stitch: each planned segment's narrative
// rendered over its recording into the segment's "cut.mp4", the cuts joined
// into the bag's "combined.mp4", subtitles and a background burnt in when
// asked, one action log for the combined video, the demo closed when asked.
// Every failure is reported inside the result; the job never throws.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/stitch_plan.h"
#include "video/video_error.h"
#include "video/video_narrator_script.h"
#include "video/video_ops.h"

namespace vexa {
class DemoBag;
class TTSManager;
class TTSProvider;
}  // namespace vexa

namespace vexa::tools {

struct StitchJobInput {
  std::vector<StitchPlannedSegment> segments;
  std::filesystem::path bag;
  bool subtitles = false;
  std::optional<std::string> background;
  bool close = false;
  int narrationLines = 0;
  int cachedLines = 0;
  int newLines = 0;
  std::vector<std::string> warnings;  // the segments the plan left out
};

// One narration of "combined.mp4" that only draws: subtitles, a background,
// or both, over the joined sound as it is.
struct StitchBurnIn {
  std::filesystem::path input;
  std::vector<VideoNarratorCoordinator::ScriptLine> script;
  std::string voice;
  bool subtitles = false;
  std::optional<std::string> preset;  // a known preset id
};

// What the job does to the world, so tests can stand in for each part.
struct StitchServices {
  std::function<std::shared_ptr<TTSProvider>()> resolveProvider;
  std::function<VideoResult<VideoOps::AppliedNarrative>(const std::filesystem::path& source, const json& narrative,
                                                        const std::filesystem::path& folder, TTSProvider* provider,
                                                        const std::filesystem::path& output)>
      applyNarrative;
  std::function<VideoResult<void>(const std::vector<std::filesystem::path>& inputs,
                                  const std::filesystem::path& output)>
      concat;
  // The preset's id when the (lower-cased) id names one.
  std::function<std::optional<std::string>(const std::string& id)> findPreset;
  // The narration's answer: "output" on success, else "error".
  std::function<json(const StitchBurnIn& burnIn)> narrate;
  // Closes the open demo, if any.
  std::function<void()> closeDemo;

  // The media layer and the narration, speaking through `speech` and closing
  // `demos`; both outlive the services.
  static StitchServices live(TTSManager& speech, DemoBag& demos);
};

struct StitchOutcome {
  json result;  // the dictionary a waiting call answers
  // Why a background job fails: no segment rendered, or the join failed.
  std::optional<std::string> failure;
};

StitchOutcome stitchJob(const StitchJobInput& input, const StitchServices& services);

// A segment's source time on its rendered cut: the narrative's mapping plus
// the held tails that the render added before that time; nothing inside a cut.
std::optional<double> renderedTime(const json& spans, const std::vector<VideoOps::AppliedSpan>& applied,
                                   double sourceTime);

}  // namespace vexa::tools
