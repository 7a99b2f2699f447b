/*
 * Runs the talker on a model from the models folder and checks its prompt pass and its single
 * steps against each other and against an outside reference. The fixture loads the model and keeps
 * the process-wide prefill slot empty around each test. Later tests install HostPrefill in that
 * slot; it computes with the engine's own pass and answers in half floats, so the callback path
 * can be compared exactly with the rounded own results. Refusals are checked too: a full cache, a
 * stripped talker, a failing callback and a prompt over the callback's limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/tts/model_check.h"
#include "quarn-tts/tts/prompt_pass.h"
#include "quarn-tts/tts/transformer.h"

namespace qtts {
namespace {

using testing::modelsDir;

// The tolerance is relative for wanted values above 1 in magnitude and absolute below. At 1e-4, a
// wanted 50 allows 0.005 and a wanted 0.01 allows 0.0001. A size mismatch ends only this helper,
// not the calling test.
void expectClose(std::span<const float> got, std::span<const float> want, double tolerance, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int reported = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const double bound = tolerance * std::max(1.0, std::abs(double{want[i]}));
    // Written as a negated <= so that a NaN on either side counts as a mismatch. Only the first
    // five mismatches are reported, which is already enough to fail the test.
    if (!(std::abs(double{got[i]} - want[i]) <= bound) && reported++ < 5)
      ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i];
  }
}

// A view into the buffer's memory, not a copy: the buffer must outlive it and later writes show
// through. The offset counts floats, not bytes.
std::span<const float> floatsOf(const BufferRef& buffer, size_t count, size_t first = 0) {
  return {reinterpret_cast<const float*>(buffer->contents()) + first, count};
}

// The generator starts from the given seed, so a test that asks for the same rows twice in one
// build gets the same values.
std::vector<float> randomRows(size_t rows, size_t width, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> values(rows * width);
  for (float& v : values) v = normal(random);
  return values;
}

// Gives each test its own compute context and loaded talker, plus helpers that copy rows into a
// buffer and run the engine's own pass.
class TalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ComputeContext::create(3, 64);
    ASSERT_TRUE(made.ok());
    context = std::move(*made);
    auto loaded = qttsLoadTalkerModel(*context, modelsDir());
    ASSERT_TRUE(loaded.ok()) << loaded.error().printed();
    model = std::make_unique<LoadedTalker>(std::move(*loaded));
    // The slot outlives any one test, so it is emptied before the test body runs.
    qtts_set_ane_prefill(nullptr, nullptr, 0);
  }
  // A test's HostPrefill lives on its stack, so its address must not stay in the slot once the
  // test has ended.
  void TearDown() override { qtts_set_ane_prefill(nullptr, nullptr, 0); }

  const TalkerConfig& config() const { return model->talkerConfig; }

  // Each call gives a fresh buffer, because the engine's own pass overwrites its input with the
  // final residual rows. The caller's rows stay intact and can feed several passes.
  BufferRef prompt(std::span<const float> rows) {
    auto buffer = context->bufferFromSlice(rows);
    EXPECT_TRUE(buffer.ok());
    auto copy = context->newBuffer(rows.size() * 4);
    std::memcpy((*copy)->mutableContents(), rows.data(), rows.size() * 4);
    return *copy;
  }

  // Calls the engine's pass directly, so the slot has no say in it. The position count is derived
  // from the data, so the rows must be a whole number of hidden-wide rows.
  PrefillResult ownPass(std::span<const float> rows, uint32_t capacity) {
    auto result = qttsPrefillOnGpu(prompt(rows), static_cast<uint32_t>(rows.size() / config().hidden), config(),
                                   *context, model->talker, capacity);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return std::move(*result);
  }

  // Declared before the model so that it is destroyed after it, since the model was loaded through
  // this context.
  std::unique_ptr<ComputeContext> context;
  std::unique_ptr<LoadedTalker> model;
};

// The prompt pass and the steps after it against the numpy reference over
// the same file: the first step after P prompt positions rotates at P and
// attends over P + 1 positions, as the reference's does.
TEST_F(TalkerTest, PromptPassAndStepsMatchTheReference) {
  const uint32_t P = 5, steps = 3, hidden = config().hidden, vocab = config().vocab, kvDim = config().kvDim;
  auto rows = randomRows(P + steps, hidden, 63);
  testing::TempFolder folder;
  auto want = testing::reference(folder, {"talker", (modelsDir() / kTalkerFileName).string(), std::to_string(P)},
                                 std::string(reinterpret_cast<const char*>(rows.data()), rows.size() * 4));
  // The reference's floats come in one run: the last hidden state of the prompt, then logits,
  // normed and x for each step, then keys and values for each layer over all P + steps = 8
  // positions. The offset `at` below walks them in that order.
  ASSERT_EQ(want.size(), hidden + steps * (vocab + 2 * hidden) + config().layers * 2 * (P + steps) * kvDim);

  auto result = qttsPromptPass(prompt(std::span(rows).first(P * hidden)), P, config(), *context, model->talker, P + 816);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->cache.length, P);
  EXPECT_EQ(result->cache.capacity, P + 816);
  expectClose(result->lastHidden, std::span(want).first(hidden), 1e-4, "last hidden");
  auto scratch = qttsTalkerScratchNew(*context, config());
  ASSERT_TRUE(scratch.ok());
  size_t at = hidden;
  for (uint32_t s = 0; s < steps; ++s) {
    SCOPED_TRACE(s);
    // x is both the step's input and its output, so the next position's row has to be written
    // before each step.
    std::memcpy(scratch->x->mutableContents(), rows.data() + (P + s) * hidden, hidden * 4);
    // Layer 1's keys from before the step, to be compared byte for byte with the same rows
    // afterwards.
    auto before = readFloats(*result->cache.keys[1]);
    ASSERT_EQ(qttsTalkerStep(config(), *context, model->talker, result->cache, *scratch), std::nullopt);
    EXPECT_EQ(result->cache.length, P + s + 1);
    // Rows below the old length stay as they were.
    EXPECT_EQ(0, std::memcmp(before.data(), result->cache.keys[1]->contents(), size_t{P + s} * kvDim * 4));
    expectClose(floatsOf(scratch->logits, vocab), std::span(want).subspan(at, vocab), 1e-4, "logits");
    expectClose(floatsOf(scratch->normed, hidden), std::span(want).subspan(at + vocab, hidden), 1e-4, "normed");
    expectClose(floatsOf(scratch->x, hidden), std::span(want).subspan(at + vocab + hidden, hidden), 1e-4, "x");
    at += vocab + 2 * hidden;
  }
  // The cache now holds the prompt's rows and those the steps appended, P + steps in all.
  const size_t rowsCached = size_t{P + steps} * kvDim;
  for (uint32_t l = 0; l < config().layers; ++l) {
    SCOPED_TRACE(l);
    expectClose(floatsOf(result->cache.keys[l], rowsCached), std::span(want).subspan(at, rowsCached), 1e-4, "keys");
    expectClose(floatsOf(result->cache.values[l], rowsCached), std::span(want).subspan(at + rowsCached, rowsCached),
                1e-4, "values");
    at += 2 * rowsCached;
  }
}

// All positions at once, or one step each from an empty cache: the same
// cache rows and the same last state.
TEST_F(TalkerTest, PromptPassEqualsSteppingThePositionsOneByOne) {
  // The capacity is P + 2 = 11, so the nine steps never meet a full cache.
  const uint32_t P = 9, hidden = config().hidden;
  auto rows = randomRows(P, hidden, 7);
  PrefillResult whole = ownPass(rows, P + 2);
  auto cache = qttsKvCacheNew(*context, config().layers, P + 2, config().kvHeads, config().headDim);
  auto scratch = qttsTalkerScratchNew(*context, config());
  ASSERT_TRUE(cache.ok() && scratch.ok());
  for (uint32_t p = 0; p < P; ++p) {
    std::memcpy(scratch->x->mutableContents(), rows.data() + p * hidden, hidden * 4);
    ASSERT_EQ(qttsTalkerStep(config(), *context, model->talker, *cache, *scratch), std::nullopt);
  }
  EXPECT_EQ(cache->length, whole.cache.length);
  // After the last step x holds the residual row of position P - 1, which is what the whole pass
  // returns as lastHidden.
  expectClose(floatsOf(scratch->x, hidden), whole.lastHidden, 1e-5, "last hidden");
  for (uint32_t l = 0; l < config().layers; ++l) {
    expectClose(floatsOf(cache->keys[l], P * config().kvDim), floatsOf(whole.cache.keys[l], P * config().kvDim), 1e-5,
                "keys");
    expectClose(floatsOf(cache->values[l], P * config().kvDim), floatsOf(whole.cache.values[l], P * config().kvDim),
                1e-5, "values");
  }
}

// One layer: its eighteen dispatches, then the output norm and the head;
// only the key and value projections, the key head norm, the key rotation
// and the value cache write run without a barrier before them.
TEST_F(TalkerTest, AStepIsTwentyDispatchesWithItsBarriers) {
  // Only the layer count is changed; the weights are still the full model's, of which the encoding
  // uses the first layer.
  TalkerConfig oneLayer = config();
  oneLayer.layers = 1;
  auto cache = qttsKvCacheNew(*context, 1, 4, config().kvHeads, config().headDim);
  auto scratch = qttsTalkerScratchNew(*context, config());
  ASSERT_TRUE(cache.ok() && scratch.ok());
  // The test reads the dispatches and barriers recorded while encoding, so it never finishes the
  // pass.
  ComputePass pass = context->beginPass();
  ASSERT_EQ(qttsEncodeTalkerStep(oneLayer, pass, model->talker, *cache, *scratch), std::nullopt);
  EXPECT_EQ(pass.dispatchCount(), 20);
  std::vector<bool> want(20, true);
  want[0] = false;
  // The steps are counted from 1, so step 3 is index 2. Together with the very first dispatch,
  // indexes 0, 2, 3, 5, 7 and 9 have no barrier.
  for (int step : {3, 4, 6, 8, 10}) want[step - 1] = false;
  EXPECT_EQ(pass.barriers(), want);
}

TEST_F(TalkerTest, AStepAtAFullCacheIsRefused) {
  const uint32_t P = 3;
  // A capacity equal to the prompt's length leaves no row for a step.
  PrefillResult full = ownPass(randomRows(P, config().hidden, 3), P);
  auto scratch = qttsTalkerScratchNew(*context, config());
  ASSERT_TRUE(scratch.ok());
  auto keys = readFloats(*full.cache.keys[0]);
  EXPECT_EQ(qttsTalkerStep(config(), *context, model->talker, full.cache, *scratch), "kv cache full: 3 positions");
  EXPECT_EQ(full.cache.length, P);
  // The refusal has to come before any write: the length and the first layer's keys are the same
  // as before the call.
  EXPECT_EQ(readFloats(*full.cache.keys[0]), keys);
}

// The weights come from a generated file without the matrices, while the config is still the
// fixture's. Both the prompt pass and the single step must refuse with the same text.
TEST_F(TalkerTest, AStrippedTalkerRunsNoLayers) {
  testing::TempFolder folder;
  auto made = vexa::base::runProcess({"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                      folder.path().string(), "--talker-only", "--stripped"});
  ASSERT_TRUE(made.ok() && made->exitCode == 0);
  auto file = qttsOpenGguf((folder.path() / kTalkerFileName).string());
  ASSERT_TRUE(file.ok());
  auto weights = qttsLoadTalkerWeights(*context, *file, config());
  ASSERT_TRUE(weights.ok()) << weights.error().printed();
  auto rows = randomRows(2, config().hidden, 1);
  // The slot is empty here, so this reaches the engine's own pass, which checks for the matrices
  // before it looks at the prompt.
  auto result = qttsPromptPass(prompt(rows), 2, config(), *context, *weights, 10);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kStrippedTalkerText);
  auto cache = qttsKvCacheNew(*context, config().layers, 4, config().kvHeads, config().headDim);
  auto scratch = qttsTalkerScratchNew(*context, config());
  EXPECT_EQ(qttsTalkerStep(config(), *context, *weights, *cache, *scratch), kStrippedTalkerText);
  EXPECT_EQ(cache->length, 0u);
}

// ---- the callback form ----

uint16_t toHalf(float value) { return std::bit_cast<uint16_t>(static_cast<_Float16>(value)); }
// What a float becomes after a trip through a half float and back. Near 1 the halves are 2^-10
// apart, so 1.0001 comes back as 1.
float rounded(float value) { return static_cast<float>(static_cast<_Float16>(value)); }

// A host prefill that computes with the engine's own form and hands back
// half floats; it records what it was given.
struct HostPrefill {
  TalkerTest* test = nullptr;
  ComputeContext* context = nullptr;
  const LoadedTalker* model = nullptr;
  // A status other than 0 is returned after the inputs are recorded but before any output is
  // written.
  int32_t status = 0;
  int calls = 0;
  bool lockHeld = false;
  int64_t s = 0;
  std::vector<float> embeddings{}, mask{};

  // The slot takes a plain function pointer, so the object travels as the context pointer and is
  // cast back here.
  static int32_t call(void* self, const float* embeddings, const float* mask, int64_t s, uint16_t* hidden,
                      uint16_t* keys, uint16_t* values) {
    return static_cast<HostPrefill*>(self)->run(embeddings, mask, s, hidden, keys, values);
  }

  int32_t run(const float* in, const float* maskIn, int64_t S, uint16_t* hidden, uint16_t* keys, uint16_t* values) {
    ++calls;
    lockHeld = !qttsPrefillLock().try_lock();
    if (!lockHeld) qttsPrefillLock().unlock();
    const TalkerConfig& c = model->talkerConfig;
    s = S;
    // Copied, because the pointers refer to vectors local to the prompt pass, which are gone when
    // the test looks at them.
    embeddings.assign(in, in + S * c.hidden);
    mask.assign(maskIn, maskIn + S * S);
    if (status) return status;
    // The callback is not told the prompt's length, only S, so it is read from the mask: column 0
    // is 0 in each prompt row and masked in each padding row. With 6 positions and S = 9 the count
    // stops at row 6.
    uint32_t P = 0;
    while (P < S && maskIn[P * S] == 0.0f) ++P;
    auto buffer = context->newBuffer(size_t{P} * c.hidden * 4);
    std::memcpy((*buffer)->mutableContents(), in, size_t{P} * c.hidden * 4);
    // Goes straight to the engine's pass, since qttsPromptPass would try to take the lock that is
    // held around this call. A capacity of P is enough because no steps follow.
    auto own = qttsPrefillOnGpu(*buffer, P, c, *context, model->talker, P);
    // Any failure of the inner pass would show up in the test as "e3 rc=99".
    if (!own) return 99;
    // The pass has left the final residual rows in the buffer, so these are the hidden states of
    // all P positions.
    auto rows = readFloats(**buffer);
    for (size_t i = 0; i < rows.size(); ++i) hidden[i] = toHalf(rows[i]);
    for (uint32_t l = 0; l < c.layers; ++l) {
      auto k = readFloats(*own->cache.keys[l]), v = readFloats(*own->cache.values[l]);
      for (size_t i = 0; i < size_t{P} * c.kvDim; ++i) {
        // Layers are S rows apart, not P, to match how the prompt pass reads them back. Rows from
        // P on keep the zeros they were allocated with.
        keys[l * S * c.kvDim + i] = toHalf(k[i]);
        values[l * S * c.kvDim + i] = toHalf(v[i]);
      }
    }
    return 0;
  }
};

// Takes the lock and gives it back at once, so a check leaves it as it was. The tests call it
// after a pass has returned.
bool prefillLockFree() {
  if (!qttsPrefillLock().try_lock()) return false;
  qttsPrefillLock().unlock();
  return true;
}

// Runs the same prompt through the engine's own pass and through the callback, and expects the
// second to equal the first rounded to half floats.
TEST_F(TalkerTest, ACallbackGivesTheOwnFormsCacheInHalfFloats) {
  const uint32_t P = 6, hidden = config().hidden, kvDim = config().kvDim;
  auto rows = randomRows(P, hidden, 11);
  PrefillResult own = ownPass(rows, P + 816);
  // With 0 the prompt fills the callback's length exactly; with 3 there are padding rows, so a
  // mix-up of P and S in the layouts would show.
  for (uint32_t extra : {0u, 3u}) {
    SCOPED_TRACE(extra);
    HostPrefill host{this, context.get(), model.get()};
    qtts_set_ane_prefill(&HostPrefill::call, &host, P + extra);
    auto result = qttsPromptPass(prompt(rows), P, config(), *context, model->talker, P + 816);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(host.calls, 1);
    EXPECT_TRUE(host.lockHeld);
    EXPECT_TRUE(prefillLockFree());
    const int64_t S = P + extra;
    EXPECT_EQ(host.s, S);
    // Causal rows of the prompt, padding rows masked whole and zero.
    for (int64_t i = 0; i < S; ++i)
      for (int64_t j = 0; j < S; ++j)
        ASSERT_EQ(host.mask[i * S + j], i < P && j <= i ? 0.0f : -1e9f) << i << ", " << j;
    EXPECT_EQ(std::vector<float>(host.embeddings.begin(), host.embeddings.begin() + P * hidden), rows);
    EXPECT_TRUE(std::all_of(host.embeddings.begin() + P * hidden, host.embeddings.end(), [](float v) { return v == 0; }));

    EXPECT_EQ(result->cache.length, P);
    EXPECT_EQ(result->cache.capacity, P + 816);
    // Exact equality holds because the host ran the same pass over the same rows, so the rounding
    // to half floats is the only difference.
    for (uint32_t i = 0; i < hidden; ++i) ASSERT_EQ(result->lastHidden[i], rounded(own.lastHidden[i])) << i;
    for (uint32_t l = 0; l < config().layers; ++l) {
      auto k = readFloats(*result->cache.keys[l]), v = readFloats(*result->cache.values[l]);
      auto ownK = readFloats(*own.cache.keys[l]), ownV = readFloats(*own.cache.values[l]);
      for (size_t i = 0; i < size_t{P} * kvDim; ++i) {
        ASSERT_EQ(k[i], rounded(ownK[i])) << l << ": " << i;
        ASSERT_EQ(v[i], rounded(ownV[i])) << l << ": " << i;
      }
    }
  }
}

TEST_F(TalkerTest, ACallbackThatFailsOrAPromptLongerThanItsLimitEndsThePass) {
  const uint32_t P = 4;
  auto rows = randomRows(P, config().hidden, 5);
  HostPrefill host{this, context.get(), model.get()};
  // The host records its inputs and returns 3 without computing, which the pass reports as rc=3.
  host.status = 3;
  qtts_set_ane_prefill(&HostPrefill::call, &host, P);
  auto failed = qttsPromptPass(prompt(rows), P, config(), *context, model->talker, P + 816);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "e3 rc=3");
  EXPECT_TRUE(prefillLockFree());

  host.status = 0;
  // A limit of 3 for a prompt of 4 positions is refused before the callback is called, so the call
  // count stays at 1 below.
  qtts_set_ane_prefill(&HostPrefill::call, &host, P - 1);
  auto tooLong = qttsPromptPass(prompt(rows), P, config(), *context, model->talker, P + 816);
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error(), "e1");
  EXPECT_EQ(host.calls, 1);
  EXPECT_TRUE(prefillLockFree());

  // The slot emptied, the engine's own form runs again: full precision.
  qtts_set_ane_prefill(nullptr, nullptr, 0);
  auto own = qttsPromptPass(prompt(rows), P, config(), *context, model->talker, P + 816);
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(host.calls, 1);
  // Compared without rounding, which half floats would not pass in general. The capacities differ,
  // 820 here against 4, and must not affect the result.
  EXPECT_EQ(own->lastHidden, ownPass(rows, P).lastHidden);
}

}  // namespace
}  // namespace qtts
