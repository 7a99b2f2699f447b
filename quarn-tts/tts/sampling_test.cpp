/*
 * Checks the sampler in two halves: the probabilities against a softmax computed here, and the
 * draws against codes worked out by hand, repeated seeds and observed frequencies. Seeding is
 * checked with fixed clocks as well as the real one.
 */
#include "quarn-tts/tts/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace qtts {
namespace {

using Floats = std::vector<float>;
using Codes = std::vector<uint32_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The softmax of already tempered values, as the sampler computes it.
Floats softmax(const Floats& tempered) {
  // Same float and double steps in the same order as the sampler, so results can be compared for
  // exact equality.
  float m = -kInf;
  for (float v : tempered) m = std::max(m, v);
  double sum = 0;
  for (float v : tempered) sum += std::exp(v - m);
  Floats out;
  for (float v : tempered) out.push_back(static_cast<float>(static_cast<double>(std::exp(v - m)) / sum));
  return out;
}

Floats tempered(Floats values) {
  for (float& v : values) v = v / 0.9f;
  return values;
}

// All cases have fewer than 50 logits, so the top-k cut plays no part. Code 7 is listed three
// times but 2.1 is divided by 1.05 once, giving 2.0.
TEST(SamplingTest, PenalisesEachDistinctCodeOnce) {
  struct Case {
    std::string name;
    Floats logits;
    Codes history;
    Floats penalised;  // the logits after the penalty, before the temperature
  };
  const Case cases[] = {
      {"no history", {2.1f, 1.0f, -1.0f}, {}, {2.1f, 1.0f, -1.0f}},
      {"a repeated code once",
       {2.1f, 1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 2.1f},
       {7, 7, 7},
       {2.1f, 1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 2.0f}},
      {"zero stays, negative moves away", {0.0f, -1.0f, 3.0f}, {0, 1, 1, 0}, {0.0f, -1.05f, 3.0f}},
      {"codes past n ignored", {1.0f, 2.0f}, {2, 99, 4000000000u}, {1.0f, 2.0f}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qttsSampleProbabilities(c.logits, c.logits.size(), c.history), softmax(tempered(c.penalised)))
        << c.name;
  }
}

// A ramp of n values is 0, 1/8, 2/8 and so on, all distinct. At 51 values the 50th largest is 1/8,
// so only the 0 at index 0 is cut.
TEST(SamplingTest, CutsToTheTopFiftyKeepingTies) {
  auto ramp = [](size_t n) {
    Floats v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    for (float& x : v) x = x / 8;
    return v;
  };
  auto zeros = [](const Floats& p) { return std::count(p.begin(), p.end(), 0.0f); };
  EXPECT_EQ(zeros(qttsSampleProbabilities(ramp(50), 50, {})), 0);
  Floats cut51 = qttsSampleProbabilities(ramp(51), 51, {});
  EXPECT_EQ(zeros(cut51), 1);
  EXPECT_EQ(cut51[0], 0.0f);
  // Three values tie at the 50th place: all three stay.
  Floats tied = ramp(52);
  // The 50 largest of 52 end at index 2, so the cut is 0.25, and indexes 0 and 1 now equal it.
  tied[0] = tied[1] = tied[2];
  EXPECT_EQ(zeros(qttsSampleProbabilities(tied, 52, {})), 0);
  // Only the first n logits count, however many there are.
  EXPECT_EQ(qttsSampleProbabilities(ramp(60), 50, {}).size(), 50u);

  // All 60 tie with the 50th, so none is cut and each gets 1/60.
  Floats equal(60, 0.75f);
  for (float p : qttsSampleProbabilities(equal, 60, {})) EXPECT_EQ(p, static_cast<float>(1.0 / 60));
}

TEST(SamplingTest, ReadsNaNAsMinusInfinity) {
  // Indexes divisible by 3 are NaN, 20 of 60. The 40 others are fewer than 50, so the cut itself
  // is -infinity and removes nothing.
  Floats logits(60, 1.0f);
  for (size_t i = 0; i < 60; i += 3) logits[i] = kNaN;
  Floats p = qttsSampleProbabilities(logits, 60, {});
  for (size_t i = 0; i < 60; ++i) EXPECT_EQ(p[i], i % 3 == 0 ? 0.0f : static_cast<float>(1.0 / 40)) << i;
  SamplerState state = qttsSamplerState(5);
  for (int draw = 0; draw < 200; ++draw) EXPECT_NE(qttsSampleToken(logits, 60, {}, state) % 3, 0u);
}

TEST(SamplingTest, DrawsFromTheTopTwentyFourBitsOfTheState) {
  // From state 1 the state becomes 2^25 + 1, whose product with the
  // multiplier has 4711630 in its top 24 bits: u = 0.2808...
  struct Case {
    Floats logits;
    uint32_t code;
  };
  const Case cases[] = {
      {{0.0f, 0.0f}, 0},                 // 0.5 >= u
      {{0.0f, 0.0f, 0.0f, 0.0f}, 1},     // 0.25 < u <= 0.5
      {{-kInf, 0.0f, -kInf}, 1},         // the only finite value
      {{-kInf, -kInf, -kInf}, 0},        // nothing to draw: the first
      {{}, 0},
  };
  for (const auto& c : cases) {
    SamplerState state{1};
    EXPECT_EQ(qttsSampleToken(c.logits, c.logits.size(), {}, state), c.code) << c.logits.size();
    // One step per draw, even with no logits or none finite.
    EXPECT_EQ(state.state, (uint64_t{1} << 25) + 1);
  }
}

TEST(SamplingTest, SeedsFromTheCallerOrTheClockNeverZero) {
  EXPECT_EQ(qttsSamplerState(42, [] { return uint64_t{7}; }).state, 42u);
  EXPECT_EQ(qttsSamplerState(0, [] { return uint64_t{7}; }).state, 7u);
  EXPECT_EQ(qttsSamplerState(0, [] { return uint64_t{0}; }).state, 0xDEADBEEFCAFE1234u);
  EXPECT_LT(qttsSeedFromClock(), 1'000'000'000u);
  EXPECT_EQ(qttsSeedFromClockReading({1700000000, 123456789}), 123456789u);
  // Seconds before the epoch lead to the monotonic clock, so the 0 nanoseconds given here are not
  // used.
  EXPECT_NE(qttsSeedFromClockReading({-5, 0}), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_NE(qttsSamplerState(0).state, 0u);
}

TEST(SamplingTest, TheSameSeedAndLogitsGiveTheSameCodes) {
  Floats logits(300);
  for (size_t i = 0; i < logits.size(); ++i) logits[i] = std::sin(static_cast<float>(i)) * 4;
  auto codes = [&](uint64_t seed) {
    SamplerState state = qttsSamplerState(seed);
    Codes out;
    // The codes drawn so far are the history, so an early difference also changes later penalties.
    for (int i = 0; i < 64; ++i) out.push_back(qttsSampleToken(logits, logits.size(), out, state));
    return out;
  };
  EXPECT_EQ(codes(1234), codes(1234));
  EXPECT_NE(codes(1234), codes(1235));
}

TEST(SamplingTest, DrawsInProportionToTheProbabilities) {
  const Floats logits = {0.0f, 1.0f, 2.0f, -1.0f};
  Floats p = qttsSampleProbabilities(logits, logits.size(), {});
  SamplerState state = qttsSamplerState(99);
  std::vector<int> counts(logits.size());
  // The standard deviation of a frequency is at most sqrt(0.25 / 40000) = 0.0025, so the tolerance
  // of 0.01 is four of them; the fixed seed makes the run repeatable.
  constexpr int kDraws = 40000;
  for (int i = 0; i < kDraws; ++i) ++counts[qttsSampleToken(logits, logits.size(), {}, state)];
  for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(counts[i] / double(kDraws), p[i], 0.01) << i;
}

}  // namespace
}  // namespace qtts
