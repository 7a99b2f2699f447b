/*
 * Works out which stretches of an input a render keeps. renderKeepRanges parses the caller's JSON
 * through timeRanges, and when only drops are given it asks for the input's duration and has
 * invertDropRanges turn them into the gaps between.
 */
#include "tools/time_ranges.h"

#include <algorithm>
#include <cmath>

namespace vexa::tools {
namespace {

std::optional<double> numberAt(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::pair<double, double>> rangeOf(const json& element) {
  if (element.is_array()) {
    if (element.size() != 2 || !element[0].is_number() || !element[1].is_number())
      return std::nullopt;
    return std::pair{element[0].get<double>(), element[1].get<double>()};
  }
  if (!element.is_object()) return std::nullopt;
  // Each end falls back on its own, so "start" may be paired with "t_end"; a non-numeric "start"
  // also gives way to "t_start".
  auto start = numberAt(element, "start");
  if (!start) start = numberAt(element, "t_start");
  auto end = numberAt(element, "end");
  if (!end) end = numberAt(element, "t_end");
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

}  // namespace

std::optional<std::vector<TimeRange>> timeRanges(const json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<TimeRange> ranges;
  // Unreadable elements are skipped, and a list with none left counts as not given.
  for (const auto& element : *value)
    if (auto range = rangeOf(element)) ranges.push_back(*range);
  if (ranges.empty()) return std::nullopt;
  return ranges;
}

// With a duration of 10, drops (2,4), (3,5) and (8,12) leave (0,2) and (5,8). Gaps of a
// millisecond or less are not kept.
std::vector<TimeRange> invertDropRanges(std::vector<TimeRange> drops, double duration) {
  constexpr double kSliver = 0.001;
  for (auto& [start, end] : drops) {
    start = std::max(0.0, start);
    end = std::min(end, duration);
  }
  // Clamping can turn a range around: (12,15) in a 10 s input becomes (12,10) and goes here.
  std::erase_if(drops, [](const TimeRange& range) { return !(range.first < range.second); });
  std::sort(drops.begin(), drops.end(),
            [](const TimeRange& a, const TimeRange& b) { return a.first < b.first; });
  std::vector<TimeRange> keep;
  double cursor = 0;
  for (const auto& [start, end] : drops) {
    if (start > cursor + kSliver) keep.emplace_back(cursor, start);
    // The maximum keeps a drop nested in an earlier one from moving the cursor back.
    cursor = std::max(cursor, end);
  }
  if (cursor < duration - kSliver) keep.emplace_back(cursor, duration);
  return keep;
}

Result<std::optional<std::vector<TimeRange>>> renderKeepRanges(
    const json& arguments, const std::function<std::optional<double>()>& inputDuration) {
  auto member = [&](const char* key) -> const json* {
    auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
  };
  // Keep ranges win over drops and are returned as given, without reading the duration.
  if (auto keep = timeRanges(member("keep_ranges"))) return std::optional(std::move(*keep));
  auto drops = timeRanges(member("drop_ranges"));
  // An empty optional is a success: no ranges were asked for.
  if (!drops) return std::optional<std::vector<TimeRange>>();
  auto duration = inputDuration();
  if (!duration || !std::isfinite(*duration) || !(*duration > 0))
    return Error{"could not read input duration to invert drop_ranges"};
  auto keep = invertDropRanges(std::move(*drops), *duration);
  if (keep.empty()) return Error{"drop_ranges covers the entire input \u2014 nothing left to render"};
  return std::optional(std::move(keep));
}

}  // namespace vexa::tools
