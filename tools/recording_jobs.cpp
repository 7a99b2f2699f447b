/*
 * Computes the answers of the recording jobs: a transcript, a revoiced narration, suggested cuts
 * and a video reading. Speech recognition, narration, the approval gate and the reader come in as
 * callables, so the code here only shapes their input and output. Transcription and revoicing
 * group recognised words into timed lines and fail without speech. Cut suggestion pads words and
 * logged times into alive stretches, merges them and proposes the gaps between.
 */
#include "tools/recording_jobs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/error_result.h"
#include "base/file_util.h"
#include "base/utf8.h"
#include "video/asset.h"
#include "video/video_narrator_preview.h"
#include "video/video_reader.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

using base::error;

// "%.1f" and an "s", whatever the process's locale says about decimal points.
std::string tenthsOfSeconds(double seconds) {
  // to_chars writes no terminating null, so the string is built from the range it reports; 1.5
  // gives "1.5s" and 9 gives "9.0s".
  char buffer[64];
  auto done = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  return std::string(buffer, done.ptr) + "s";
}

// The log beside a recording ("demo.mp4" → "demo.actions.jsonl"), else the
// stitched demo's log in its folder.
fs::path actionLogFor(const fs::path& input) {
  fs::path beside = input;
  // Only the last extension is replaced: "a.b.mp4" looks for "a.b.actions.jsonl".
  beside.replace_extension(".actions.jsonl");
  std::error_code ec;
  // With an error code the check does not throw, and a failed check counts as no log. The fallback
  // path is returned unchecked, since loggedTimes takes an unreadable file as no times.
  if (fs::exists(beside, ec)) return beside;
  return input.parent_path() / "combined.actions.jsonl";
}

// The times of the log's rows that lie within the video; a log that cannot
// be read or is not UTF-8 gives none.
std::vector<double> loggedTimes(const fs::path& log, double duration) {
  std::vector<double> times;
  auto text = base::readFile(log);
  if (!text || !base::isValidUtf8(*text)) return times;
  std::size_t start = 0;
  // The bound is <= so that text ending in a newline gets one last empty line, which is skipped.
  // For "ab\ncd" start goes 0, 3, 6, and 6 is past the size of 5, which ends the loop.
  while (start <= text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // With exceptions off, a line that is not JSON parses to a discarded value, which is no
    // object, so one bad row does not cost the others.
    auto row = json::parse(line, nullptr, false);
    if (!row.is_object()) continue;
    auto t = row.find("t");
    if (t == row.end() || !t->is_number()) continue;
    double seconds = t->get<double>();
    // Both ends count: in a ten-second video a row at 10 is kept and one at 10.5 is dropped.
    if (std::isfinite(seconds) && seconds >= 0 && seconds <= duration) times.push_back(seconds);
  }
  return times;
}

}  // namespace

SpeechRecognition platformSpeechRecognition() {
  return [](const fs::path& input, const std::string& locale) { return STTAligner::align(input, locale); };
}

std::optional<double> mediaSeconds(const fs::path& input) {
  auto asset = Asset::load(input);
  if (!asset) return std::nullopt;
  return asset->duration.seconds();
}

json transcriptionJob(const fs::path& input, const std::string& locale, const SpeechRecognition& recognize) {
  auto words = recognize(input, locale);
  if (!words || words->empty())
    return error(
        "no speech detected (or no speech recogniser) \u2014 confirm pocketsphinx and its English model are "
        "installed");
  auto lines = STTAligner::groupIntoLines(*words);
  json script = json::array();
  for (const auto& line : lines) script.push_back({{"t", line.start}, {"t_end", line.end}, {"text", line.text}});
  // The length goes out as read; a file without one states null.
  json duration = nullptr;
  if (auto seconds = mediaSeconds(input); seconds && std::isfinite(*seconds)) duration = *seconds;
  return {{"status", "ok"},
          {"duration", duration},
          {"word_count", words->size()},
          {"line_count", lines.size()},
          {"script", script},
          {"hint",
           "Pass `script` straight to `recording { action: \"narrate_video\", script, voice, mute_source: true }` "
           "to revoice this clip."}};
}

json revoiceJob(const RevoiceRequest& request, const RevoiceSeams& seams) {
  // The approved call recognises the speech again, as nothing is kept from the call that made the
  // preview.
  auto words = seams.recognize(request.input, request.locale);
  if (!words || words->empty())
    return error("no speech detected \u2014 revoice needs an input with audible speech (pocketsphinx).");
  std::vector<VideoNarratorCoordinator::ScriptLine> script;
  // Only a line's start goes into the script; its end time is dropped.
  for (auto& line : STTAligner::groupIntoLines(*words)) script.push_back(VideoNarratorCoordinator::ScriptLine{line.start, std::move(line.text), {}});
  std::string input = request.input.string();
  if (request.approved) {
    VideoNarratorCoordinator::NarrationRequest narration;
    narration.input = input;
    narration.script = std::move(script);
    narration.voice = request.voice;
    narration.subtitles = request.subtitles;
    narration.background = request.background;
    // Normal speed with the narration mixed in and the source muted, so the old voice is not heard
    // under the new one.
    narration.speed = 1.0;
    narration.mixNarration = true;
    narration.muteSource = true;
    return seams.narrate(narration);
  }
  // Built before the gate is asked, so that it can be attached to the gate's answer.
  json preview = VideoNarratorCoordinator::previewNarration(input, script, request.voice, {});
  std::string prompt = "Revoice " + request.input.filename().string() + " with " + request.voice + ": " +
                       std::to_string(script.size()) + " lines (" + std::to_string(words->size()) +
                       " words). Source audio will be muted; TTS replaces it. Approve to burn TTS credit and render.";
  json answer = seams.requestApproval(
      kRevoiceApprovalReason, prompt,
      "Paste this preview to the user. Only call revoice with `approved: true` after explicit confirmation. Call "
      "`web resume` first to clear the gate.");
  // The gate's own keys win.
  if (!answer.contains("preview")) answer["preview"] = std::move(preview);
  return answer;
}

json suggestCutsJob(const fs::path& input, double leadPad, double tailPad, double minGap,
                    const SpeechRecognition& recognize) {
  // Zero stands for an unreadable length, and the check comes before recognition so that a bad
  // file costs no speech pass.
  double duration = mediaSeconds(input).value_or(0);
  if (!std::isfinite(duration) || !(duration > 0)) return error("could not read input duration");

  std::vector<std::pair<double, double>> alive;
  auto addAround = [&](double from, double to) {
    // The start goes no lower than 0 and the end no higher than the duration: with pads of 0.5 and
    // 1.0, a word from 2.0 to 2.8 keeps 1.5 to 3.8 alive.
    alive.emplace_back(std::max(0.0, from - leadPad), std::min(duration, to + tailPad));
  };
  // Failed recognition is no error here, because the action log alone can still mark alive
  // stretches.
  if (auto words = recognize(input, "en-US"))
    for (const auto& word : *words) addAround(word.start, word.end);
  // A logged row is an instant, so the pads alone give it length: 5 becomes 4.5 to 6.0.
  for (double t : loggedTimes(actionLogFor(input), duration)) addAround(t, t);

  // Without this early answer, the code below would offer a long enough video as one single cut.
  if (alive.empty())
    return {{"status", "ok"},
            {"duration", duration},
            {"alive_seconds", 0},
            {"dead_seconds", duration},
            {"cuts", json::array()},
            {"hint",
             "No voice intervals (STT empty) and no actions sidecar \u2014 there's nothing to gauge alive vs dead. "
             "Skip the suggest pass and author cuts manually."}};

  // Merging compares an interval only with the last merged one, which works only when the starts
  // ascend.
  std::stable_sort(alive.begin(), alive.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<double, double>> merged;
  for (const auto& interval : alive) {
    // Touching counts as overlap: 0.5–2.5 and 2.5–4.5 become 0.5–4.5. The larger end is kept,
    // because the later interval may lie inside the earlier one.
    if (!merged.empty() && interval.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, interval.second);
    else
      merged.push_back(interval);
  }

  json cuts = json::array();
  auto propose = [&](double from, double to, const std::string& why) {
    double gap = to - from;
    cuts.push_back({{"t_start", from}, {"t_end", to}, {"duration", gap}, {"reason", why + " (" + tenthsOfSeconds(gap) + ")"}});
  };
  double cursor = 0;
  double aliveTotal = 0;
  for (const auto& [start, end] : merged) {
    // A gap exactly as long as the minimum is proposed. The merged stretches do not overlap, so
    // the total counts no second twice.
    if (start - cursor >= minGap) propose(cursor, start, "no narration, no action");
    aliveTotal += end - start;
    cursor = std::max(cursor, end);
  }
  if (duration - cursor >= minGap) propose(cursor, duration, "trailing dead time");
  // Dead time includes gaps too short to be cut, so it can exceed the sum of the cuts; max keeps
  // rounding from making it negative.
  return {{"status", "ok"},
          {"duration", duration},
          {"alive_seconds", aliveTotal},
          {"dead_seconds", std::max(0.0, duration - aliveTotal)},
          {"cuts", cuts},
          {"hint",
           "Pass `cuts` directly to `recording { action: \"render\", drop_ranges }` (the field shape matches; renderer "
           "accepts {t_start,t_end} dict form)."}};
}

json readVideoJob(const std::string& input, double fps, const VideoReaderCall& reader) {
  // The path and the rate pass through unchanged; only the merge distance is fixed here.
  return reader(input, fps, kReadMergeDistance);
}

}  // namespace vexa::tools
