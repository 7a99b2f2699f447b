/*
 * Turns the rows of an action log into contiguous keep and cut spans. The rows are sorted by time,
 * findMoments picks the calls and page loads worth showing, thinned drops crowded ones, and a
 * cursor then walks the recording, cutting the time between keeps. Each stage relies on the time
 * order left by the one before it.
 */
#include <algorithm>
#include <set>

#include "base/json_fields.h"
#include "base/text.h"
#include "video/narrative.h"

namespace vexa::Narrative {
namespace {

// Applied twice to a page load: a burst ending at 3.5 puts the moment at 3.2, and its keep then
// starts at 2.9.
constexpr double kLead = 0.3;
constexpr double kBurstWindow = 5.0;
constexpr double kMinimumSpacing = 0.5;
constexpr double kJoinTolerance = 0.001;
constexpr int64_t kStatusLimit = 400;

constexpr const char* kNote =
    "Suggested draft. Replace `say` text with your own; the `_from` hint shows where each moment came from. "
    "Drop `_from` and `_note` before saving.";

// Calls that only look make nothing worth showing.
bool isReadOnly(const std::string& tool) {
  static const std::set<std::string> readOnly = {
      "web.tabs",     "web.scan",          "web.content",           "web.read",        "web.drill",
      "session.info", "session.list_apps", "search_available_tools", "research.search",
  };
  return readOnly.contains(tool);
}

struct Moment {
  double t = 0;
  std::string draft;
  std::string from;
};

// A sort key only. A row without a numeric time sorts as 0 but makes no moment, since findMoments
// and pageLoad read the time again.
double rowTime(const json& row) { return base::numberField(row, "t").value_or(0.0); }

// The end of a burst that loaded something: its time and first API call.
struct Burst {
  double b = 0;
  std::string firstCall;
};

std::optional<Burst> pageLoad(const json& row) {
  if (base::textField(row, "kind") != "net_burst_end") return std::nullopt;
  auto b = base::numberField(row, "t");
  auto calls = base::textListField(row, "api_calls");
  if (!b || !calls || calls->empty()) return std::nullopt;
  // A missing status passes; only a known one of 400 or more rules the burst out.
  if (auto status = base::integerField(row, "primary_status"); status && *status >= kStatusLimit) return std::nullopt;
  return Burst{*b, calls->front()};
}

bool isWordBreak(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Each word's first character upper case and the rest lower case; only
// blanks and line breaks separate words, so "don't" stays one word.
std::string capitalised(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    if (isWordBreak(text[at])) {
      out += text[at++];
      continue;
    }
    size_t end = at;
    while (end < text.size() && !isWordBreak(text[end])) ++end;
    std::string_view word(text.data() + at, end - at);
    // Splitting by grapheme keeps a first character of several bytes whole, so "éDIT" becomes
    // "Édit".
    auto characters = base::graphemes(word);
    if (!characters.empty()) {
      out += base::unicodeUpper(characters.front());
      out += base::unicodeLower(word.substr(characters.front().size()));
    }
    at = end;
  }
  return out;
}

// Presence decides, not content: an empty purpose still wins over an intent. With neither,
// "recording.start_demo" gives "start demo".
std::string labelOf(const std::string& tool, const json& args) {
  if (auto purpose = base::textField(args, "purpose")) return *purpose;
  if (auto intent = base::textField(args, "intent")) return *intent;
  auto dot = tool.find('.');
  std::string name = dot == std::string::npos ? tool : tool.substr(dot + 1);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::vector<Moment> findMoments(const std::vector<json>& sorted) {
  std::vector<Moment> moments;
  std::set<double> usedBursts;
  for (const auto& row : sorted) {
    auto tool = base::textField(row, "tool");
    auto t = base::numberField(row, "t");
    if (base::textField(row, "kind") != "tool" || !tool || !t || isReadOnly(*tool)) continue;
    const json* args = base::objectField(row, "args");
    std::string draft = capitalised(labelOf(*tool, args ? *args : json::object())) + ".";
    double at = *t;
    // One burst may explain several calls, so the lookup ignores what is used.
    for (const auto& candidate : sorted) {
      auto burst = pageLoad(candidate);
      if (!burst || burst->b < *t || burst->b > *t + kBurstWindow) continue;
      // A burst ending at 2.1 for a call at 2 would give 1.8; the moment never moves ahead of its
      // call.
      at = std::max(*t, burst->b - kLead);
      usedBursts.insert(burst->b);
      // The rows are in time order, so the first match is the earliest load.
      break;
    }
    moments.push_back({at, std::move(draft), *tool});
  }
  for (const auto& row : sorted) {
    auto burst = pageLoad(row);
    if (!burst || usedBursts.contains(burst->b)) continue;
    moments.push_back({std::max(0.0, burst->b - kLead), "Page loaded.", "burst:" + burst->firstCall});
  }
  // Page loads were appended after the calls, and an attached burst can push a call past a later
  // one, so the order has to be restored for thinned.
  std::stable_sort(moments.begin(), moments.end(), [](const Moment& a, const Moment& b) { return a.t < b.t; });
  return moments;
}

// Spacing is measured from the last kept moment, not the last seen: 2, 2.3 and 2.6 keep 2 and 2.6.
std::vector<Moment> thinned(const std::vector<Moment>& moments) {
  std::vector<Moment> kept;
  for (const auto& moment : moments)
    if (kept.empty() || moment.t >= kept.back().t + kMinimumSpacing) kept.push_back(moment);
  return kept;
}

json cut(double t, double to) { return {{"t", t}, {"to", to}, {"op", "cut"}}; }

}  // namespace

json draftFromActionLog(const std::vector<json>& rows, double duration, double keepLength) {
  std::vector<json> sorted = rows;
  std::stable_sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) { return rowTime(a) < rowTime(b); });

  json spans = json::array();
  double cursor = 0;
  for (const auto& moment : thinned(findMoments(sorted))) {
    // Starting no earlier than the cursor stops keeps from overlapping: moments at 2 and 2.5 give
    // 1.7-4.7 and 4.7-7.7.
    double start = std::max(cursor, moment.t - kLead);
    double end = std::min(duration, start + keepLength);
    // A moment at or past the recording's end adds nothing, wherever the
    // cursor stands, so the draft stays contiguous and ends at the duration.
    if (!(start < end)) continue;
    if (start > cursor + kJoinTolerance) spans.push_back(cut(cursor, start));
    spans.push_back({{"t", start}, {"to", end}, {"op", "keep"}, {"say", moment.draft}, {"_from", moment.from}});
    cursor = end;
  }
  // Covers the tail after the last keep, or the whole recording when there was none; a duration of
  // 0 leaves the spans empty.
  if (cursor < duration - kJoinTolerance) spans.push_back(cut(cursor, duration));
  return {{"voice", "brian"}, {"spans", spans}, {"_note", kNote}};
}

}  // namespace vexa::Narrative
