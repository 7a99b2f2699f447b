/*
 * Drafts a narrative from a segment's action log, and checks and saves one that the agent sends.
 * Drafting only reads: log and duration go in, and the draft comes back in the answer. Both ways
 * of saving validate before they write, so a refused narrative leaves an earlier file as it was.
 * The session end differs in that it takes folder and duration from its caller and reports through
 * a small result object that adds its key to the session's own answer.
 */
#include "tools/narrative_actions.h"

#include "base/error_result.h"
#include "base/file_util.h"
#include "base/utf8.h"
#include "tools/arguments.h"
#include "tools/session_readers.h"
#include "video/narrative.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

constexpr double kKeepAroundMoment = 3.0;

constexpr const char* kDraftHint =
    "Edit `say` text + tweak span boundaries, then save via recording set_narrative { dir, narrative }. Drop `_from` "
    "and `_note` keys before saving \u2014 they're hints for you, not part of the schema.";

using base::error;

// Answers nothing for a folder, an unreadable file and text that is not UTF-8 alike; the caller
// reports all of these as a missing log.
std::optional<std::string> readUtf8(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  auto text = base::readFile(path);
  if (!text || !base::isValidUtf8(*text)) return std::nullopt;
  return text;
}

// One row per line that parses to an object; blank lines and anything else
// are passed over.
std::vector<json> actionLogRows(const std::string& text) {
  std::vector<json> rows;
  size_t at = 0;
  // A last line without a newline is still read: for "a\nb" the position goes 0, 2, 4, giving "a"
  // and "b". For "a\n" it reaches 2, finds an empty piece, moves to 3 and stops.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at)
      if (auto row = base::parseJson(std::string_view(text).substr(at, end - at)); row && row->is_object())
        rows.push_back(std::move(*row));
    at = end + 1;
  }
  return rows;
}

}  // namespace

json suggestNarrative(const json& arguments) {
  auto dir = textArgument(arguments, "dir");
  if (!dir || dir->empty()) return error("missing 'dir' (segment dir containing video.actions.jsonl + meta.json)");
  fs::path folder(*dir);
  auto log = readUtf8(folder / "video.actions.jsonl");
  if (!log) return error("no video.actions.jsonl in " + *dir);
  fs::path meta = folder / "meta.json";
  double duration = segmentDurationForSuggest(meta);
  // Zero stands for an unusable duration: a missing meta.json, a missing or textual value and a
  // real 0 end up here alike.
  if (duration == 0)
    return error("couldn't read recording_duration from " + meta.string() + " \u2014 is the segment finalized?");
  json draft = Narrative::draftFromActionLog(actionLogRows(*log), duration, kKeepAroundMoment);
  return {{"status", "draft"}, {"narrative", std::move(draft)}, {"duration", duration}, {"hint", kDraftHint}};
}

json setNarrative(const json& arguments) {
  auto dir = textArgument(arguments, "dir");
  if (!dir || dir->empty()) return error("missing 'dir' (segment dir containing video.mp4)");
  fs::path folder(*dir);
  std::error_code ec;
  // symlink_status looks at the entry itself and asks only that it exists. A plain file passes
  // here and is refused later, when the save fails.
  if (!fs::exists(fs::symlink_status(folder, ec))) return error("segment dir not found: " + *dir);
  // This must come before the lookup below, since indexing a const json object with an absent key
  // is undefined behaviour.
  if (!arguments.contains("narrative")) return error("missing 'narrative' object");
  const json& narrative = arguments["narrative"];
  // A narrative that runs past the recording is refused here, before the save. Without a meta.json
  // there is no duration to compare with, and the end goes unchecked.
  if (auto failure = Narrative::validate(narrative, segmentDurationForSave(folder / "meta.json"))) return error(*failure);
  if (!narrative.is_object()) return error("narrative must be an object");
  if (auto saved = Narrative::save(narrative, folder); !saved) return error("save failed: " + saved.error());
  auto spans = narrative.find("spans");
  // Spans that are absent or no array are counted as 0.
  size_t count = spans != narrative.end() && spans->is_array() ? spans->size() : 0;
  return {{"status", "narrative_saved"}, {"path", Narrative::fileURL(folder).string()}, {"spans", count}};
}

void SessionNarrative::addTo(json& result) const {
  if (saved) result["narrative_saved"] = true;
  if (error) result["narrative_error"] = *error;
}

std::optional<SessionNarrative> sessionNarrative(const json& arguments, const std::optional<fs::path>& segmentDir,
                                                 std::optional<double> recordingDuration) {
  if (!arguments.is_object() || !arguments.contains("narrative")) return std::nullopt;
  const json& narrative = arguments["narrative"];
  // Validation comes before the folder check, so a malformed narrative is reported as such even
  // when no demo is open.
  if (auto failure = Narrative::validate(narrative, recordingDuration)) return SessionNarrative{false, failure};
  if (!segmentDir)
    return SessionNarrative{
        false, "narrative ignored \u2014 no demo bag is open. Wrap your flow with recording start_demo first."};
  if (auto saved = Narrative::save(narrative, *segmentDir); !saved)
    return SessionNarrative{false, "narrative validation passed but save failed: " + saved.error()};
  return SessionNarrative{true, std::nullopt};
}

}  // namespace vexa::tools
