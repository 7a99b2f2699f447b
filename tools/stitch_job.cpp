/*
 * Renders planned segments into cuts, joins them, and carries spoken lines and log rows over to
 * the joined video's timeline. stitchJob sets the order: render, join, optional burn-in, combined
 * log, optional demo close. The steps after rendering work from one Rendering, so a segment that
 * produced no cut takes no part in the join and no time on the timeline. Script and log both walk
 * those segments with a running offset, while renderedTime places a source time within its cut.
 * Having no cut at all, or a failed join, ends the job early; a failed burn-in becomes a warning.
 */
#include "tools/stitch_job.h"

#include "base/file_util.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "base/utf8.h"
#include "recording/demo_bag.h"
#include "speech/tts_manager.h"
#include "video/background_presets.h"
#include "video/narrative.h"
#include "video/video_narrator.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNothingRendered = "unknown \u2014 no segments rendered";

// One segment whose render returned, with what the render reported.
struct RenderedSegment {
  // Points into the job input's segments, so the input must outlive the Rendering.
  const StitchPlannedSegment* planned;
  VideoOps::AppliedNarrative applied;
  double duration = 0;  // the cut's own length, tails included
};

// The three lists grow together, one entry per cut on disk and in plan order; offsets summed over
// `segments` match the joined video only while `cuts` keeps that same order.
struct Rendering {
  std::vector<RenderedSegment> segments;
  std::vector<fs::path> cuts;
  json results = json::array();
};

// The span that holds `x` by the narrative's own timeline rule, or the first
// one after it; the span count when `x` lies past the last.
std::size_t holdingIndex(const json& spans, double x) {
  if (!spans.is_array()) return 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    auto op = base::textField(spans[i], "op");
    auto t = base::numberField(spans[i], "t");
    auto to = base::numberField(spans[i], "to");
    // A span lacking any of these fields is passed over but still counts in the index, because
    // AppliedSpan::index is compared with positions in the full array.
    if (!op || !t || !to) continue;
    if (*t > x) return i;
    bool last = i + 1 == spans.size();
    // Spans are half-open, so a time on a shared edge belongs to the later span and the earlier
    // span's tail counts as already played. The last span also owns its end, having no successor.
    if (x >= *t && (x < *to || (last && x == *to))) return i;
  }
  return spans.size();
}

Rendering renderSegments(const StitchJobInput& input, const StitchServices& services, TTSProvider* provider,
                         std::vector<std::string>& warnings) {
  Rendering rendering;
  for (const auto& segment : input.segments) {
    fs::path source = segment.segURL / "video.mp4";
    fs::path cut = segment.segURL / "cut.mp4";
    // A cut left by an earlier stitch must never stand in for this run's.
    std::error_code ec;
    fs::remove(cut, ec);
    auto applied = services.applyNarrative(source, segment.narrative, segment.segURL, provider, cut);
    if (!applied) {
      warnings.push_back(segment.dirName + ": render failed \u2014 " + applied.error().description);
      continue;
    }
    // A render can return success without writing a cut; such a segment is left out without a
    // warning of its own.
    if (!fs::exists(cut, ec)) continue;
    // A copy, since `applied` is moved whole into the segment list below and keeps the render's
    // own result.
    json summary = applied->result;
    summary["segment"] = segment.dirName;
    // The reported duration is preferred because it covers the held tails; the length worked out
    // from the spans alone serves when the render gives none.
    double duration = base::numberField(summary, "duration").value_or(Narrative::outputDuration(segment.spans));
    rendering.cuts.push_back(cut);
    rendering.results.push_back(std::move(summary));
    rendering.segments.push_back({&segment, std::move(applied.value()), duration});
  }
  return rendering;
}

// The spoken lines at their times on the combined video, and the voice of the
// first segment that has any.
StitchBurnIn burnInScript(const Rendering& rendering) {
  StitchBurnIn burnIn;
  burnIn.voice = kDefaultStitchVoice;
  double offset = 0;
  for (const auto& segment : rendering.segments) {
    // Checked before this segment's lines are added: the voice keeps following the segments until
    // one has put a line in the script, then stays fixed.
    if (burnIn.script.empty()) burnIn.voice = segment.planned->voice;
    for (const auto& line : Narrative::sayLines(segment.planned->spans))
      if (auto at = renderedTime(segment.planned->spans, segment.applied.spans, line.t))
        burnIn.script.push_back({offset + *at, line.text, {}});
    // Added for silent segments too, as they still take up time in the joined video.
    offset += segment.duration;
  }
  return burnIn;
}

void burnIn(const StitchJobInput& input, const StitchServices& services, const Rendering& rendering,
            const fs::path& combined, const std::optional<std::string>& preset, std::vector<std::string>& warnings) {
  StitchBurnIn request = burnInScript(rendering);
  // With nothing spoken the narration is not called, even when a background was asked for, and the
  // joined video stays as it is.
  if (request.script.empty()) return;
  request.input = combined;
  request.subtitles = input.subtitles;
  request.preset = preset;
  json answer = services.narrate(request);
  if (auto output = base::textField(answer, "output")) {
    // One rename: "combined.mp4" is the joined video until the burnt-in one
    // replaces it whole.
    std::error_code ec;
    fs::rename(*output, combined, ec);
    if (ec) warnings.push_back("subtitles/background burn-in failed: " + ec.message());
  } else if (auto failure = base::textField(answer, "error")) {
    warnings.push_back("subtitles/background burn-in failed: " + *failure);
  }
}

// The rows of one segment's action log, times moved onto the combined video.
void appendLogRows(const RenderedSegment& segment, double offset, std::vector<std::string>& rows) {
  auto text = base::readFile(segment.planned->segURL / "video.actions.jsonl");
  // A log that is absent or not valid UTF-8 adds no rows; the segment's video and offset are
  // unaffected.
  if (!text || !base::isValidUtf8(*text)) return;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    auto row = end > at ? base::parseJson(std::string_view(*text).substr(at, end - at)) : std::nullopt;
    // Advanced before any `continue`, so a rejected row cannot stall the loop. Blank lines give no
    // row, and a last line without a newline is still read.
    at = end + 1;
    if (!row || !row->is_object()) continue;
    if (auto t = base::numberField(*row, "t")) {
      auto mapped = renderedTime(segment.planned->spans, segment.applied.spans, *t);
      // A row whose moment was cut out of the video has no place on it and is dropped; a row with
      // no time at all is kept, with just the segment name added.
      if (!mapped) continue;
      (*row)["t"] = offset + *mapped;
    }
    (*row)["segment"] = segment.planned->dirName;
    if (auto line = base::writeJson(*row)) rows.push_back(std::move(*line));
  }
}

void writeCombinedLog(const Rendering& rendering, const fs::path& path) {
  std::vector<std::string> rows;
  double offset = 0;
  for (const auto& segment : rendering.segments) {
    appendLogRows(segment, offset, rows);
    offset += segment.duration;
  }
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "\n" : "") + rows[i];
  // The newline is added even when no rows were collected, so the log then holds a single empty
  // line.
  text += "\n";
  (void)base::writeFileAtomically(path, text);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
  return text;
}

}  // namespace

std::optional<double> renderedTime(const json& spans, const std::vector<VideoOps::AppliedSpan>& applied,
                                   double sourceTime) {
  auto mapped = Narrative::mapSourceTime(spans, sourceTime);
  if (!mapped) return std::nullopt;
  std::size_t holder = holdingIndex(spans, sourceTime);
  // A tail is held after its own span's content, so only spans before the holder push this time
  // back. With kept spans 0-2 and 2-4 and a 1.5 s tail on the first, source 3 maps to 3 and comes
  // out at 4.5.
  double tails = 0;
  for (const auto& span : applied)
    if (span.index < holder) tails += span.tail.seconds();
  return *mapped + tails;
}

StitchOutcome stitchJob(const StitchJobInput& input, const StitchServices& services) {
  // Held here for the whole job because renderSegments gets just the raw pointer, which is null
  // when there is no resolver.
  auto provider = services.resolveProvider ? services.resolveProvider() : nullptr;
  std::vector<std::string> warnings = input.warnings;

  Rendering rendering = renderSegments(input, services, provider.get(), warnings);
  if (rendering.cuts.empty()) {
    // The fallback text appears when no warning explains the empty result, as when each render
    // succeeded without leaving a cut.
    std::vector<std::string> details = warnings.empty() ? std::vector<std::string>{kNothingRendered} : warnings;
    return {{{"status", "failed"}, {"stage", "render"}, {"details", details}},
            "no segment rendered \u2014 " + joined(details)};
  }

  fs::path combined = input.bag / "combined.mp4";
  if (auto joinedCuts = services.concat(rendering.cuts, combined); !joinedCuts) {
    json cuts = json::array();
    for (const auto& cut : rendering.cuts) cuts.push_back(cut.string());
    std::string failure = "concat failed: " + joinedCuts.error().description;
    return {{{"error", failure}, {"cuts", std::move(cuts)}}, failure};
  }

  std::optional<std::string> preset;
  if (input.background && !input.background->empty()) {
    // Lower-casing makes the lookup ignore case; the warning below quotes the name as the caller
    // typed it. An unknown name does not stop subtitles from being burnt in.
    preset = services.findPreset(base::unicodeLower(*input.background));
    if (!preset)
      warnings.push_back("unknown background preset '" + *input.background +
                         "' \u2014 use `recording { action: \"presets\" }` to list. Skipping background.");
  }
  if (input.subtitles || preset) burnIn(input, services, rendering, combined, preset, warnings);

  fs::path log = input.bag / "combined.actions.jsonl";
  writeCombinedLog(rendering, log);
  // Reached only after a successful join, so a failed job leaves the demo open.
  if (input.close) services.closeDemo();

  // "segments" counts the cuts that were joined, whereas the three line counts come from the plan
  // and still include lines of segments whose render failed.
  json result = {{"status", "stitched"},
                 {"combined", combined.string()},
                 {"combined_log", log.string()},
                 {"segments", rendering.cuts.size()},
                 {"lines_rendered", input.narrationLines},
                 {"tts_cache_hits", input.cachedLines},
                 {"tts_new", input.newLines},
                 {"render_results", std::move(rendering.results)}};
  if (!warnings.empty()) result["warnings"] = warnings;
  return {std::move(result), std::nullopt};
}

StitchServices StitchServices::live(TTSManager& speech, DemoBag& demos) {
  StitchServices services;
  services.resolveProvider = [&speech] { return speech.resolvedProvider(); };
  services.applyNarrative = [](const fs::path& source, const json& narrative, const fs::path& folder,
                               TTSProvider* provider, const fs::path& output) {
    return VideoOps::applyNarrative(source, narrative, folder, provider, output);
  };
  services.concat = [](const std::vector<fs::path>& inputs, const fs::path& output) {
    return VideoOps::concat(inputs, output);
  };
  // Answers with the preset's own id, which `narrate` uses to look the preset up again.
  services.findPreset = [](const std::string& id) -> std::optional<std::string> {
    if (auto preset = BackgroundPresets::preset(id)) return preset->id;
    return std::nullopt;
  };
  services.narrate = [&speech](const StitchBurnIn& burnIn) {
    VideoNarratorCoordinator::NarrationRequest request;
    request.input = burnIn.input.string();
    request.script = burnIn.script;
    request.voice = burnIn.voice;
    request.subtitles = burnIn.subtitles;
    if (burnIn.preset) request.background = BackgroundPresets::preset(*burnIn.preset);
    // The cuts already carry the spoken lines and the source's sound.
    request.mixNarration = false;
    request.muteSource = false;
    return VideoNarratorCoordinator::narrate(request, speech);
  };
  services.closeDemo = [&demos] {
    if (demos.id()) demos.close();
  };
  return services;
}

}  // namespace vexa::tools
