#pragma once
// Wall-clock figures of the benchmarks.
#include <algorithm>
#include <chrono>
#include <vector>

namespace vexa::bench {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace vexa::bench
