/*
 * Checks the generation pieces first on hand-made vectors, then whole generations on small steered
 * talkers whose stopping point is known. The fixture builds the two talker files once for the
 * suite and gives each test a fresh compute context; tests load a talker, run it through one
 * helper and watch the loop through the hooks. The later tests cover locking, two threads at once,
 * and agreement with a reference implementation fed the same tokens and frames.
 */
#include "quarn-tts/tts/generate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "quarn-tts/ffi/qtts_test_support.h"
#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/tts/model_check.h"
#include "quarn-tts/tts/prompt_pass.h"

namespace qtts {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kEnglish = 2050;
// Code 3000 leads every step of the steered talkers (see the generator).
constexpr uint32_t kBandFavourite = 3000;

// One token leaves only the end marker, so the stream is never empty and has as many entries as
// the text has tokens.
TEST(GenerationPiecesTest, TextStreamIsTheTokensAfterTheFirstThenItsEnd) {
  struct Case {
    std::vector<uint32_t> tokens, stream;
  };
  // In order: the vocabulary size, the raised logits, the expected plain argmax, then the expected
  // first-frame code. At 3072 codes the band starts at 2048, so 2500 and 3071 lose to 12. At 2200
  // it starts at 1176, so 1200 loses to 1100 despite its larger logit.
  const Case cases[] = {
      {{83}, {kTextStreamEnd}},
      {{83, 277, 270}, {277, 270, kTextStreamEnd}},
  };
  for (const Case& c : cases) EXPECT_EQ(qttsTrailingTextTokens(c.tokens), c.stream);
}

TEST(GenerationPiecesTest, ArgmaxAndTheFirstFrameCode) {
  struct Case {
    const char* name;
    uint32_t vocab;
    std::vector<std::pair<uint32_t, float>> raised;  // the rest are 0
    uint32_t argmax, firstCode;
  };
  const Case cases[] = {
      {"largest outside the band", 3072, {{7, 2}, {9, 1}}, 7, 7},
      {"a tie goes to the lower code", 3072, {{9, 2}, {7, 2}}, 7, 7},
      {"largest in the band", 3072, {{2500, 9}, {3071, 8}, {12, 1}}, 2500, 12},
      {"largest is the stop code", 3072, {{kStopCode, 9}, {40, 1}}, kStopCode, 40},
      {"a smaller vocabulary moves the band", 2200, {{1200, 9}, {1100, 1}}, 1200, 1100},
      {"nothing masked below the band's size", 1000, {{999, 9}}, 999, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> logits(c.vocab, 0.0f);
    for (auto [code, value] : c.raised) logits[code] = value;
    EXPECT_EQ(qttsArgmax(logits, c.vocab), c.argmax);
    EXPECT_EQ(qttsFirstFrameCode(logits, c.vocab), c.firstCode);
  }
  // With a count of 0 the loop reads nothing, so an empty span is allowed.
  EXPECT_EQ(qttsArgmax({}, 0), 0u);
}

TEST(GenerationPiecesTest, TheBandIsMaskedButTheStopCode) {
  // The band starts at 2048 for 3072 codes and at 1176 for 2200, with the stop code inside it both
  // times. A vocabulary of 1000 is smaller than the band and must stay untouched.
  for (uint32_t vocab : {3072u, 2200u, 1000u}) {
    SCOPED_TRACE(vocab);
    std::vector<float> logits(vocab, 1.0f);
    qttsMaskBand(logits, vocab);
    for (uint32_t i = 0; i < vocab; ++i) {
      const bool masked = vocab >= kMaskedBand && i >= vocab - kMaskedBand && i != kStopCode;
      ASSERT_EQ(logits[i], masked ? -kInf : 1.0f) << i;
    }
  }
}

// The steered talkers, made once: one that stops as soon as the text is
// used up, one that never stops.
class GenerationTest : public ::testing::Test {
 protected:
  // The paths are shared by all the tests of the suite and point into `folders`, so the folders
  // must last until the suite is torn down.
  static void SetUpTestSuite() {
    folders = new testing::TempFolder[2];
    stopAfterText = new std::filesystem::path(testing::makeTalker(folders[0], {"--stop-after-text"}));
    neverStop = new std::filesystem::path(testing::makeTalker(folders[1], {"--never-stop"}));
  }
  static void TearDownTestSuite() {
    delete[] folders;
    delete stopAfterText;
    delete neverStop;
  }

  void SetUp() override {
    auto made = ComputeContext::create(2, 64);
    // A fatal failure in SetUp keeps the test body from running without a context.
    ASSERT_TRUE(made.ok());
    context = std::move(*made);
  }

  LoadedTalker load(const std::filesystem::path& path) {
    auto model = qttsLoadTalkerFile(*context, path);
    // An ASSERT needs a function returning void, so this one can only use EXPECT.
    EXPECT_TRUE(model.ok()) << model.error().printed();
    return std::move(*model);
  }

  vexa::Expected<GenerationResult, std::string> generate(const LoadedTalker& m, std::span<const uint32_t> tokens,
                                                         uint64_t seed, const GenerationHooks& hooks = {}) {
    // In this helper a seed of 0 stands for no seed given.
    return qttsGenerateCodes(tokens, kEnglish, seed != 0, seed, m.talkerConfig, m.predictorConfig, *context,
                             m.talker, m.predictor, hooks);
  }

  static inline testing::TempFolder* folders = nullptr;
  static inline std::filesystem::path* stopAfterText = nullptr;
  static inline std::filesystem::path* neverStop = nullptr;
  std::unique_ptr<ComputeContext> context;
};

std::vector<uint32_t> tokensOf(size_t count) {
  std::vector<uint32_t> tokens;
  // The remainder is taken before 83 is added, so ids run 83, 1080, 2077 and so on, and stay at or
  // below 150082, inside the text embedding's 151936 rows.
  for (size_t i = 0; i < count; ++i) tokens.push_back(static_cast<uint32_t>(83 + 997 * i % 150000));
  return tokens;
}

// Every frame's codes in range and none from the band, whatever the talker
// prefers there.
void expectValidFrames(const GenerationResult& r, const LoadedTalker& m) {
  // Stops only this helper on a mismatch, before the loop could index firstCodes past its end; the
  // calling test goes on.
  ASSERT_EQ(r.firstCodes.size(), r.frames.size());
  const uint32_t band = m.talkerConfig.vocab - kMaskedBand;
  for (size_t f = 0; f < r.frames.size(); ++f) {
    EXPECT_EQ(r.frames[f][0], r.firstCodes[f]);
    // Stricter than the mask, which spares the stop code: a frame may not carry that one either.
    EXPECT_LT(r.frames[f][0], band) << "frame " << f;
    for (size_t j = 1; j < 16; ++j) EXPECT_LT(r.frames[f][j], m.predictorConfig.vocab) << "frame " << f;
  }
}

// Three tokens show the count: the first frame comes from the prompt, steps 0 to 2 read the three
// stream rows and give a frame each, and step 3 reads the pad and draws the stop code. That makes
// 4 frames, 4 draws and 10 + 4 = 14 cache positions.
TEST_F(GenerationTest, TheTextDecidesTheFrameCountAndTheStopCodeEndsIt) {
  LoadedTalker m = load(*stopAfterText);
  for (size_t n : {1u, 3u, 100u}) {
    SCOPED_TRACE(n);
    const auto tokens = tokensOf(n);
    size_t draws = 0;
    GenerationHooks hooks;
    hooks.beforeDraw = [&](std::span<const float>, std::span<const uint32_t> history) {
      // The history already holds the first frame's code at the first draw, hence one more than
      // the draws so far.
      EXPECT_EQ(history.size(), draws + 1);
      ++draws;
    };
    auto r = generate(m, tokens, 5, hooks);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->frames.size(), n + 1);
    EXPECT_EQ(draws, n + 1);  // the last draw is the stop code
    // The prompt takes ten positions whatever the length of the text.
    EXPECT_EQ(r->promptPositions, 10u);
    EXPECT_EQ(r->cachePositions, 10u + n + 1);
    expectValidFrames(*r, m);
  }
}

TEST_F(GenerationTest, ANeverStoppingTalkerGivesEightHundredAndOneFrames) {
  LoadedTalker m = load(*neverStop);
  const uint32_t vocab = m.talkerConfig.vocab;
  size_t draws = 0;
  GenerationHooks hooks;
  hooks.beforeDraw = [&](std::span<const float> logits, std::span<const uint32_t> history) {
    ASSERT_EQ(history.size(), draws + 1);
    ++draws;
    // Looks at the logits after masking, which shows that the hook sees what the sampler gets.
    for (uint32_t i = vocab - kMaskedBand; i < vocab; ++i)
      if (i != kStopCode) {
        ASSERT_EQ(logits[i], -kInf) << i;
      }
    EXPECT_TRUE(std::isfinite(logits[kStopCode]));
  };
  auto r = generate(m, tokensOf(2), 9, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  // One frame from the prompt and one for each of the 800 sampled steps.
  EXPECT_EQ(r->frames.size(), 801u);
  EXPECT_EQ(draws, 800u);
  EXPECT_EQ(r->cachePositions, r->promptPositions + 800);
  // The longest possible run still leaves 16 of the cache's positions unused.
  EXPECT_EQ(r->cacheCapacity, r->promptPositions + 816);
  expectValidFrames(*r, m);
  // The first frame comes from unmasked logits, so qttsFirstFrameCode itself has to pass over the
  // band's favourite.
  EXPECT_NE(r->frames[0][0], kBandFavourite);
}

TEST_F(GenerationTest, TheSeedDecidesTheDraws) {
  LoadedTalker m = load(*stopAfterText);
  const auto tokens = tokensOf(6);
  auto once = generate(m, tokens, 77), again = generate(m, tokens, 77), other = generate(m, tokens, 78);
  ASSERT_TRUE(once.ok() && again.ok() && other.ok());
  EXPECT_EQ(once->frames, again->frames);
  // Only the frames may differ between seeds; this talker's frame count follows from the text.
  EXPECT_NE(once->frames, other->frames);
  // No seed: the clock's, and still frames the codec can take.
  auto clocked = generate(m, tokens, 0);
  ASSERT_TRUE(clocked.ok()) << clocked.error();
  // Six tokens give seven frames, with or without a seed.
  EXPECT_EQ(clocked->frames.size(), 7u);
  expectValidFrames(*clocked, m);
}

TEST_F(GenerationTest, TokensThatCannotBeSpokenAreRefusedBeforeAnyPass) {
  LoadedTalker m = load(*stopAfterText);
  struct Case {
    std::vector<uint32_t> tokens;
    std::string error;
  };
  // The row count itself is the first id out of range, so 151936 is the tightest failing case. The
  // valid 83 before it shows that later tokens are checked too.
  const Case cases[] = {
      {{}, "no text tokens to speak"},
      {{83, 151936}, "text token 151936 outside the text embedding's 151936 rows"},
  };
  for (const Case& c : cases) {
    int frames = 0;
    GenerationHooks hooks;
    hooks.onFrame = [&](const CodecFrame&) { ++frames; };
    auto r = generate(m, c.tokens, 1, hooks);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // The refusal has to come before the first frame is complete, so the hook must stay silent.
    EXPECT_EQ(frames, 0);
  }
}

// Frames reach the hook inside the token loop: the generation lock held,
// the prefill lock long released.
TEST_F(GenerationTest, FramesArriveUnderTheGenerationLockAlone) {
  LoadedTalker m = load(*stopAfterText);
  std::vector<CodecFrame> seen;
  GenerationHooks hooks;
  hooks.onFrame = [&](const CodecFrame& frame) {
    seen.push_back(frame);
    EXPECT_TRUE(testing::lockedElsewhere(qttsGenerationLock()));
    // The prompt pass is over by the first frame, so another generation's prompt could run while
    // this loop goes on.
    EXPECT_FALSE(testing::lockedElsewhere(qttsPrefillLock()));
  };
  auto r = generate(m, tokensOf(3), 4, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(seen, r->frames);
  // The lock is released on return, so the next generation is not blocked.
  EXPECT_FALSE(testing::lockedElsewhere(qttsGenerationLock()));
}

// Two models on two threads: their token loops take turns whole, and each
// gives the frames it gives alone.
TEST_F(GenerationTest, TwoGenerationsOnTwoThreadsKeepTheirLoopsApart) {
  LoadedTalker a = load(*neverStop), b = load(*stopAfterText);
  const auto tokens = tokensOf(120);
  // Each talker runs alone first, to give the frames that the threaded runs must repeat.
  auto aloneA = generate(a, tokens, 11), aloneB = generate(b, tokens, 12);
  ASSERT_TRUE(aloneA.ok() && aloneB.ok());

  std::mutex order;
  std::string sequence;  // one letter per frame, in the order frames came
  auto run = [&](const LoadedTalker& m, uint64_t seed, char letter) {
    // Each thread makes its own context and shares only the loaded weights with the fixture.
    auto made = ComputeContext::create(2, 64);
    GenerationHooks hooks;
    hooks.onFrame = [&](const CodecFrame&) {
      // A separate mutex guards the string, so if the loops ever overlapped the test would report
      // mixed letters and not race on the string.
      std::lock_guard guard(order);
      sequence += letter;
    };
    return qttsGenerateCodes(tokens, kEnglish, true, seed, m.talkerConfig, m.predictorConfig, **made, m.talker,
                             m.predictor, hooks);
  };
  // std::async copies its arguments; std::cref passes the loaded talker by reference instead.
  auto runA = std::async(std::launch::async, run, std::cref(a), 11, 'a');
  auto runB = std::async(std::launch::async, run, std::cref(b), 12, 'b');
  auto togetherA = runA.get(), togetherB = runB.get();
  ASSERT_TRUE(togetherA.ok() && togetherB.ok());
  EXPECT_EQ(togetherA->frames, aloneA->frames);
  EXPECT_EQ(togetherB->frames, aloneB->frames);
  // The first talker runs to its limit of 801 frames; the other stops after its 120 tokens, at
  // 121.
  ASSERT_EQ(sequence.size(), 801u + 121u);
  // Compares each letter with the one before it: "aabb" has one change, "abab" three. Either model
  // may go first, but a single change means neither loop was interrupted.
  const size_t changes = std::count_if(sequence.begin() + 1, sequence.end(),
                                       [&, i = size_t{0}](char c) mutable { return c != sequence[i++]; });
  EXPECT_EQ(changes, 1u) << sequence;
}

// The whole road against the reference: the prompt's embeddings and pass,
// the first frame's code, every step's input (newest frame and text
// stream) through the talker's logits, and the predictor's codes.
TEST_F(GenerationTest, FramesAndLogitsMatchTheReference) {
  LoadedTalker m = load(*stopAfterText);
  const uint32_t vocab = m.talkerConfig.vocab;
  const std::vector<uint32_t> tokens = {83, 277, 270, 151000};
  std::vector<std::vector<float>> stepLogits;
  GenerationHooks hooks;
  hooks.beforeDraw = [&](std::span<const float> logits, std::span<const uint32_t>) {
    // Copied, because the generator overwrites its logits on the next step.
    stepLogits.emplace_back(logits.begin(), logits.end());
  };
  auto r = generate(m, tokens, 3, hooks);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->frames.size(), tokens.size() + 1);

  // The reference reads floats: the token count, the tokens, then sixteen codes per frame, here 1
  // + 4 + 80 = 85 values. Ids of this size are exact in a float.
  std::vector<float> given = {static_cast<float>(tokens.size())};
  for (uint32_t t : tokens) given.push_back(static_cast<float>(t));
  for (const CodecFrame& frame : r->frames)
    for (uint32_t code : frame) given.push_back(static_cast<float>(code));
  testing::TempFolder folder;
  // The explicit length matters, since the raw bytes contain zeros that would end a C string.
  auto want = testing::reference(folder, {"generate", stopAfterText->string(), std::to_string(kEnglish)},
                                 std::string(reinterpret_cast<const char*>(given.data()), given.size() * 4));
  const size_t frames = r->frames.size();
  // Each frame has 32 floats, sixteen codes and sixteen values that decide whether they are
  // compared; the logits of every step follow, so with five frames they start at 160.
  ASSERT_EQ(want.size(), frames * 32 + frames * vocab);
  int held = 0;
  for (size_t f = 0; f < frames; ++f) {
    const float* codes = want.data() + f * 32;
    for (size_t j = 0; j < 16; ++j) {
      // A code whose paired value is 1e-3 or less is not compared.
      if (codes[16 + j] <= 1e-3) continue;
      ++held;
      EXPECT_EQ(r->frames[f][j], static_cast<uint32_t>(codes[j])) << "frame " << f << ", code " << j;
    }
  }
  // Over 50 of the 80 codes must really be compared, so the test cannot pass by skipping them.
  EXPECT_GT(held, 50);
  ASSERT_EQ(stepLogits.size(), frames);
  for (size_t s = 0; s < frames; ++s) {
    const float* reference = want.data() + frames * 32 + s * vocab;
    int reported = 0;
    for (uint32_t i = 0; i < vocab; ++i) {
      // Masked logits are -infinity on this side and have nothing to compare.
      if (stepLogits[s][i] == -kInf) continue;
      // The tolerance is relative above 1 and absolute below: a reference of 20 allows 0.02, one
      // of 0.1 allows 0.001.
      const double bound = 1e-3 * std::max(1.0, std::abs(double{reference[i]}));
      // Negating the <= makes a NaN count as a mismatch. At most five are printed per step.
      if (!(std::abs(stepLogits[s][i] - reference[i]) <= bound) && reported++ < 5)
        ADD_FAILURE() << "step " << s << ", logit " << i << ": " << stepLogits[s][i] << " vs " << reference[i];
    }
  }
}

}  // namespace
}  // namespace qtts
