#pragma once
// The "keep_ranges" and "drop_ranges" of a render edit.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vexa::tools {

using TimeRange = std::pair<double, double>;

// [start, end] pairs of numbers or objects with "start"/"t_start" and
// "end"/"t_end"; other elements are skipped. Nothing when the value is not an
// array or no pair results.
std::optional<std::vector<TimeRange>> timeRanges(const json* value);

// What is left of [0, duration] once the drops are cut out; gaps of at most
// a millisecond are not kept.
std::vector<TimeRange> invertDropRanges(std::vector<TimeRange> drops, double duration);

// The ranges a render keeps: "keep_ranges" as given, else the inverted
// "drop_ranges" over the input's length (asked only then), else none.
Result<std::optional<std::vector<TimeRange>>> renderKeepRanges(
    const json& arguments, const std::function<std::optional<double>()>& inputDuration);

}  // namespace vexa::tools
