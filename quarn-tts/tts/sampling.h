#pragma once
// The draw of the talker's first code of a frame: a repetition penalty, a
// temperature, a top-k cut and a softmax over the logits, then one step of a
// 64-bit xorshift* generator. A voice is its seed: the same seed and the
// same logits give the same codes.
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

namespace qtts {

// One per generation, advanced once per draw; never 0.
struct SamplerState {
  uint64_t state = 0;
};

inline constexpr uint64_t kZeroStateReplacement = 0xDEADBEEFCAFE1234ULL;

// The nanoseconds part of the wall clock. A clock set before the Unix
// epoch gives no such part; the monotonic clock's stands in.
uint64_t qttsSeedFromClock();
uint64_t qttsSeedFromClockReading(const timespec& realtime);

// The caller's seed when it is not 0, else `clock`'s; 0 is replaced.
SamplerState qttsSamplerState(uint64_t seed, uint64_t (*clock)() = qttsSeedFromClock);

// The probabilities the draw walks: the first n logits (n at most the
// logits' count) penalised for each distinct code of `history`, tempered,
// cut to the top 50 with ties kept, and soft-maxed. A logit that is not a
// number counts as -infinity.
std::vector<float> qttsSampleProbabilities(std::span<const float> logits, size_t n,
                                           std::span<const uint32_t> history);

// A code in [0, n), 0 when n is 0.
uint32_t qttsSampleToken(std::span<const float> logits, size_t n, std::span<const uint32_t> history,
                         SamplerState& state);

}  // namespace qtts
