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

// The median of `rounds` timed calls after one untimed warm-up.
template <class F>
double medianMs(int rounds, F&& call) {
  call();
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    call();
    samples.push_back(millisSince(t0));
  }
  return median(samples);
}

}  // namespace vexa::bench
