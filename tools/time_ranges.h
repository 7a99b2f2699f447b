#pragma once
// The "keep_ranges" and "drop_ranges" of a render edit.
#include <optional>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vexa::tools {

// [start, end] pairs of numbers or objects with "start"/"t_start" and
// "end"/"t_end"; other elements are skipped. Nothing when the value is not an
// array or no pair results.
std::optional<std::vector<std::pair<double, double>>> timeRanges(const json* value);

}  // namespace vexa::tools
