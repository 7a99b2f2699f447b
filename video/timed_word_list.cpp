/*
 * Turns narration clips into a flat list of JSON word entries timed on the output video. Each clip
 * is recognised, then clipWordTimings picks one of three timings: heard times one to one, the
 * heard span shared out by characters, or the clip's whole duration shared out. Heard times count
 * from the start of the clip, so the clip's own start is added there. applyEmphasis then colours
 * the words and wordEntry rounds the times last, so the arithmetic before it works on unrounded
 * seconds.
 */
#include "video/timed_word_list.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/text_words.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

// Times proportional to characters: `place` turns the characters before a
// word, its own and the total (at least 1) into its start and end.
template <class Place>
std::vector<TimedWord> spreadByCharacters(const std::vector<std::string_view>& words, Place place) {
  // White space between words is not counted, so the shares add up to the whole and each word
  // starts where the one before it ends.
  size_t total = 0;
  for (auto word : words) total += base::graphemeCount(word);
  const double divisor = static_cast<double>(std::max<size_t>(1, total));
  std::vector<TimedWord> timed;
  double before = 0;
  for (auto word : words) {
    auto own = static_cast<double>(base::graphemeCount(word));
    auto [start, end] = place(before, own, divisor);
    timed.push_back({std::string(word), start, end, std::nullopt});
    before += own;
  }
  return timed;
}

// Only the ends are trimmed, and a word of nothing but punctuation gives an empty key.
std::string wordKey(std::string_view word) { return base::unicodeLower(base::trimmedUnicodePunctuation(word)); }

json wordEntry(const TimedWord& word, int lineIndex) {
  json entry = {{"t", word.text}, {"s", roundMillis(word.start)}, {"e", roundMillis(word.end)}, {"line", lineIndex}};
  if (word.color) entry["emphasize"] = *word.color;
  return entry;
}

}  // namespace

WordTimings buildWordTimings(const std::vector<Clip>& clips, std::chrono::milliseconds settle) {
  WordTimings timings;
  for (const auto& clip : clips) {
    auto recognised = STTAligner::align(clip.audioURL, "en-US", settle);
    bool estimated = false;
    auto words = applyEmphasis(clipWordTimings(clip, recognised, estimated), clip.line.emphasize);
    if (estimated) ++timings.estimatedLines;
    for (const auto& word : words) timings.words.push_back(wordEntry(word, clip.lineIndex));
  }
  return timings;
}

std::vector<TimedWord> clipWordTimings(const Clip& clip, const std::optional<std::vector<WordTiming>>& recognised,
                                       bool& estimated) {
  const double clipStart = clip.t.seconds();
  auto scriptWords = base::whiteSpaceSeparated(clip.text);
  // Must stay ahead of front() and back() below, which need at least one heard word. A clip
  // without script words yields no entries but still counts as estimated.
  estimated = !recognised || recognised->empty() || scriptWords.empty();
  if (estimated) return estimateWordTimings(clip.text, clipStart, clip.duration.seconds());
  const auto& heard = *recognised;
  if (heard.size() == scriptWords.size()) {
    std::vector<TimedWord> timed;
    for (size_t i = 0; i < scriptWords.size(); ++i)
      timed.push_back({std::string(scriptWords[i]), heard[i].start + clipStart, heard[i].end + clipStart, std::nullopt});
    return timed;
  }
  const double spanStart = heard.front().start;
  // The floor keeps the words in order when the last heard end is not after the first start.
  const double span = std::max(0.001, heard.back().end - spanStart);
  return spreadByCharacters(scriptWords, [&](double c, double n, double total) {
    return std::pair{spanStart + c / total * span + clipStart, spanStart + (c + n) / total * span + clipStart};
  });
}

std::vector<TimedWord> estimateWordTimings(std::string_view text, double start, double duration) {
  return spreadByCharacters(base::whiteSpaceSeparated(text), [&](double c, double n, double total) {
    return std::pair{start + duration * c / total, start + duration * (c + n) / total};
  });
}

std::vector<TimedWord> applyEmphasis(std::vector<TimedWord> words, const std::vector<Emphasis>& emphasize) {
  for (auto& word : words) word.color.reset();
  if (emphasize.empty()) return words;
  std::vector<std::string> keys;
  // Empty keys are kept so that keys[i] belongs to words[i]. The phrase drops its own, so "save -
  // now" does not match "save now".
  for (const auto& word : words) keys.push_back(wordKey(word.text));
  for (const auto& emphasis : emphasize) {
    std::vector<std::string> phrase;
    for (auto part : base::whiteSpaceSeparated(emphasis.phrase))
      if (auto key = wordKey(part); !key.empty()) phrase.push_back(std::move(key));
    if (phrase.empty() || phrase.size() > words.size()) continue;
    // The bound keeps std::equal within keys, and moving one word at a time finds overlapping
    // matches too.
    for (size_t p = 0; p + phrase.size() <= words.size(); ++p) {
      if (!std::equal(phrase.begin(), phrase.end(), keys.begin() + static_cast<std::ptrdiff_t>(p))) continue;
      for (size_t i = 0; i < phrase.size(); ++i) words[p + i].color = emphasis.color;
    }
  }
  return words;
}

}  // namespace vexa::VideoNarratorCoordinator
