/*
 * Turns a bag's manifest into a stitch plan and words that plan for approval. planStitch reads the
 * listed entries, hands each named one to planSegment, and collects either a planned segment or
 * the text of its problem. Spoken lines are looked up in the speech cache along the way, and a
 * last pass adds up the totals. preview and prompt only read those totals, so they mean something
 * only after that pass has run.
 */
#include "tools/stitch_plan.h"

#include "base/error_result.h"
#include "base/file_util.h"
#include "base/text.h"
#include "video/narrative.h"
#include "video/tts_cache.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoBag = "demo bag dir not found; pass `dir` or call start_demo first";
constexpr const char* kNoNarrativesHint = "Each segment needs a narrative.json before stitch_demo can run.";

using base::error;

// The objects of "segments"; nothing unless the file holds a non-empty array
// of objects there.
std::optional<std::vector<json>> listedSegments(const fs::path& manifest) {
  auto text = base::readFile(manifest);
  if (!text) return std::nullopt;
  auto parsed = base::parseJson(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto segments = parsed->find("segments");
  if (segments == parsed->end() || !segments->is_array() || segments->empty()) return std::nullopt;
  std::vector<json> listed;
  for (const auto& segment : *segments) {
    if (!segment.is_object()) return std::nullopt;
    listed.push_back(segment);
  }
  return listed;
}

// An empty array passes. The check lets planSegment refuse spans of the wrong shape before
// validate and sayLines work on them.
bool spansAreObjects(const json& narrative) {
  auto spans = narrative.find("spans");
  if (spans == narrative.end() || !spans->is_array()) return false;
  for (const auto& span : *spans)
    if (!span.is_object()) return false;
  return true;
}

// The planned segment, or the problem that leaves it out.
Expected<StitchPlannedSegment, std::string> planSegment(const fs::path& bag, const std::string& name) {
  // The name stays inside the bag even when it is written as an absolute path.
  fs::path folder = bag / fs::path(name).relative_path();
  auto narrative = Narrative::load(folder);
  if (!narrative || !spansAreObjects(*narrative))
    return name + ": no narrative.json (call session end with narrative or set_narrative)";
  if (auto fault = Narrative::validate(*narrative, std::nullopt)) return name + ": narrative invalid \u2014 " + *fault;

  StitchPlannedSegment segment{name, folder, *narrative, (*narrative)["spans"],
                               base::textField(*narrative, "voice").value_or(kDefaultStitchVoice), std::nullopt, {}};
  // When there is no such object, voiceSettings stays unset and the cache lookup below is made
  // without settings.
  if (const json* settings = base::objectField(*narrative, "voice_settings")) segment.voiceSettings = *settings;
  for (auto& line : Narrative::sayLines(segment.spans)) {
    // Looked up first because the next statement moves the text away. The segment's voice is part
    // of the lookup, so a clip spoken in another voice does not count as cached.
    bool cached = TTSCache::contains(folder, segment.voice, segment.voiceSettings, line.text);
    segment.lines.push_back({line.t, std::move(line.text), cached});
  }
  return segment;
}

}  // namespace

json StitchPlan::preview() const {
  json lines = json::array();
  for (const auto& segment : segments)
    for (const auto& line : segment.lines)
      lines.push_back({{"segment", segment.dirName},
                       {"t", line.t},
                       {"say", line.text},
                       {"cached", line.cached},
                       {"voice", segment.voice}});
  return {{"segments", segments.size()},
          {"narration_lines", narrationLines},
          {"cached", cachedLines},
          {"new_tts", newLines()},
          {"total_chars", totalChars},
          {"lines", std::move(lines)}};
}

std::string StitchPlan::prompt() const {
  std::string head = "Stitch " + std::to_string(segments.size()) + " segments with " +
                     std::to_string(narrationLines) + " narration lines (";
  // Zero new lines also covers segments without any narration.
  if (newLines() == 0) return head + "all cached \u2014 no TTS will run). Approve to render.";
  // With 5 lines of which 4 are cached this reads "4 cached, 1 need new TTS". The character total
  // includes the cached lines.
  return head + std::to_string(cachedLines) + " cached, " + std::to_string(newLines()) + " need new TTS, " +
         std::to_string(totalChars) + " chars total). Approve to burn TTS credit and render combined.mp4.";
}

Expected<StitchPlan, json> planStitch(const std::optional<fs::path>& bag) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link gets past this check and ends at the
  // manifest error below.
  if (!bag || !fs::exists(fs::symlink_status(*bag, ec))) return error(kNoBag);
  fs::path manifest = *bag / "demo.json";
  auto listed = listedSegments(manifest);
  if (!listed) return error("no segments listed in " + manifest.string());

  StitchPlan plan;
  plan.bag = *bag;
  for (const auto& entry : *listed) {
    auto name = base::textField(entry, "dir");
    // An entry without a "dir" text is passed over and adds nothing to the problems.
    if (!name) continue;
    auto planned = planSegment(*bag, *name);
    if (!planned) {
      plan.problems.push_back(planned.error());
      continue;
    }
    plan.segments.push_back(std::move(planned.value()));
  }
  // One planned segment is enough for a plan; the problems of the others then travel with it.
  if (plan.segments.empty())
    return json{{"status", "no_narratives"}, {"details", plan.problems}, {"hint", kNoNarrativesHint}};

  for (const auto& segment : plan.segments)
    for (const auto& line : segment.lines) {
      ++plan.narrationLines;
      if (line.cached) ++plan.cachedLines;
      // Counts characters as a reader sees them, not bytes: an "e" followed by a combining accent
      // adds 1.
      plan.totalChars += base::graphemeCount(line.text);
    }
  return plan;
}

}  // namespace vexa::tools
