/*
 * Turns logits into one drawn code: qttsSampleProbabilities builds the distribution, advance steps
 * the generator once, and qttsSampleToken walks the running sum until it reaches a number u in [0,
 * 1). The seed functions supply a first state that is not 0, because shifts and xors would keep a
 * 0 state at 0 for good.
 */
#include "quarn-tts/tts/sampling.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace qtts {
namespace {

constexpr float kRepetitionPenalty = 1.05f;
constexpr float kTemperature = 0.9f;
constexpr size_t kTopK = 50;
constexpr uint64_t kMultiplier = 0x2545F4914F6CDD1DULL;
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

uint64_t advance(SamplerState& state) {
  uint64_t x = state.state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  state.state = x;
  return x;
}

}  // namespace

uint64_t qttsSeedFromClockReading(const timespec& realtime) {
  if (realtime.tv_sec >= 0) return static_cast<uint64_t>(realtime.tv_nsec);
  timespec monotonic{};
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  return static_cast<uint64_t>(monotonic.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(monotonic.tv_nsec);
}

uint64_t qttsSeedFromClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return qttsSeedFromClockReading(now);
}

SamplerState qttsSamplerState(uint64_t seed, uint64_t (*clock)()) {
  uint64_t value = seed != 0 ? seed : clock();
  return {value != 0 ? value : kZeroStateReplacement};
}

std::vector<float> qttsSampleProbabilities(std::span<const float> logits, size_t n,
                                           std::span<const uint32_t> history) {
  n = std::min(n, logits.size());
  std::vector<float> p(logits.begin(), logits.begin() + static_cast<ptrdiff_t>(n));
  // Unordered values would leave the top-k sort without an order.
  for (float& v : p) {
    if (std::isnan(v)) v = kNegativeInfinity;
  }

  std::vector<bool> penalised(n, false);
  for (uint32_t t : history) {
    if (t >= n || penalised[t]) continue;
    penalised[t] = true;
    // Both branches lower the value: 2.1 becomes 2.0 and -1 becomes -1.05, where dividing -1 would
    // raise it.
    p[t] = p[t] > 0 ? p[t] / kRepetitionPenalty : p[t] * kRepetitionPenalty;
  }
  for (float& v : p) v = v / kTemperature;

  if (n > kTopK) {
    std::vector<float> sorted = p;
    // Works on a copy, as p must stay in code order; the 50th largest value lands at index 49.
    std::nth_element(sorted.begin(), sorted.begin() + (kTopK - 1), sorted.end(), std::greater<float>());
    float cut = sorted[kTopK - 1];
    for (float& v : p) {
      if (v < cut) v = kNegativeInfinity;
    }
  }

  // With the maximum subtracted the largest exponent is 0, so exp cannot overflow. If all values
  // are -infinity the differences are NaN, and so is the whole result.
  float m = kNegativeInfinity;
  for (float v : p) m = std::max(m, v);
  double sum = 0;
  for (float& v : p) {
    v = std::exp(v - m);
    sum += v;
  }
  for (float& v : p) v = static_cast<float>(static_cast<double>(v) / sum);
  return p;
}

uint32_t qttsSampleToken(std::span<const float> logits, size_t n, std::span<const uint32_t> history,
                         SamplerState& state) {
  std::vector<float> p = qttsSampleProbabilities(logits, n, history);
  uint64_t x = advance(state);
  // The top 24 bits fit a float exactly. State 2^25 + 1 gives 4711630, so u is about 0.2808.
  uint32_t r = static_cast<uint32_t>((x * kMultiplier) >> 40);
  float u = static_cast<float>(r) / 16777216.0f;

  float c = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    c += p[i];
    if (c >= u) return static_cast<uint32_t>(i);
  }
  // Rounding left the sum short of u, or it is not a number.
  uint32_t best = 0;
  // NaN compares false, so best stays 0 when all are NaN; among equal values the first wins.
  float bestValue = kNegativeInfinity;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] > bestValue) {
      bestValue = p[i];
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

}  // namespace qtts
