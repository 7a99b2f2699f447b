#include "quarn-tts/tts/predictor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/tts/model_check.h"

namespace qtts {
namespace {

// The reference's largest logit must lead the next by more than this for
// a code to be held to it: below, float32 rounding may pick either.
constexpr double kMarginTolerance = 1e-3;

std::vector<float> randomState(uint32_t hidden, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> state(hidden);
  for (float& v : state) v = normal(random);
  return state;
}

struct Case {
  const char* name;
  std::vector<std::string> options;
};

// Every block type of the layer matrices, and files whose up matrix has
// another type than its gate: the fused kernels would read it wrongly.
TEST(PredictorTest, CodesMatchTheReferenceForEveryMatrixType) {
  const Case cases[] = {
      {"Q8_0", {}},
      {"Q4_0", {"--predictor-type", "Q4_0"}},
      {"Q4_K", {"--predictor-type", "Q4_K"}},
      {"Q6_K", {"--predictor-type", "Q6_K"}},
      {"Q8_0 gate, Q4_0 up", {"--tensor-type", "code_pred.blk.1.ffn_up.weight=Q4_0"}},
      {"Q4_K gate, Q6_K up", {"--predictor-type", "Q4_K", "--tensor-type", "code_pred.blk.0.ffn_up.weight=Q6_K"}},
  };
  auto context = ComputeContext::create(3, 64);
  ASSERT_TRUE(context.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    auto path = testing::makeTalker(folder, c.options);
    auto model = qttsLoadTalkerFile(**context, path);
    ASSERT_TRUE(model.ok()) << model.error().printed();
    const PredictorConfig& config = model->predictorConfig;
    auto scratch = qttsPredictorScratchNew(config, **context);
    ASSERT_TRUE(scratch.ok());

    std::string records;
    std::vector<std::array<uint32_t, kPredictedCodes>> ours;
    for (uint32_t r = 0; r < 2; ++r) {
      const auto state = randomState(config.hidden, 40 + r);
      const uint32_t code0 = 700 * r + 5;
      auto codes = qttsPredictCodes(state, code0, config, **context, model->predictor, model->talker.codecEmbd,
                                    *scratch);
      ASSERT_TRUE(codes.ok()) << codes.error();
      ours.push_back(*codes);
      std::vector<float> record = state;
      record.push_back(static_cast<float>(code0));
      for (uint32_t code : *codes) record.push_back(static_cast<float>(code));
      records.append(reinterpret_cast<const char*>(record.data()), record.size() * 4);
    }
    auto want = testing::reference(folder, {"predictor", path.string()}, records);
    ASSERT_EQ(want.size(), ours.size() * 2 * kPredictedCodes);
    int held = 0;
    for (size_t r = 0; r < ours.size(); ++r) {
      const float* codes = want.data() + r * 2 * kPredictedCodes;
      const float* margins = codes + kPredictedCodes;
      for (uint32_t j = 0; j < kPredictedCodes; ++j) {
        EXPECT_LT(ours[r][j], config.vocab);
        if (margins[j] <= kMarginTolerance) continue;
        ++held;
        EXPECT_EQ(ours[r][j], static_cast<uint32_t>(codes[j])) << "record " << r << ", code " << j + 1;
      }
    }
    // Near ties are rare; a comparison that skipped most codes would show nothing.
    EXPECT_GT(held, 20);
  }
}

// Nothing of a run reaches the next: the same input gives the same codes
// whatever ran between, and the cache ends at 16 from any length.
TEST(PredictorTest, ARunLeavesNothingForTheNext) {
  auto context = ComputeContext::create(2, 64);
  ASSERT_TRUE(context.ok());
  auto model = qttsLoadTalkerModel(**context, testing::modelsDir());
  ASSERT_TRUE(model.ok()) << model.error().printed();
  const PredictorConfig& config = model->predictorConfig;
  auto scratch = qttsPredictorScratchNew(config, **context);
  ASSERT_TRUE(scratch.ok());
  const auto state = randomState(config.hidden, 1), other = randomState(config.hidden, 2);
  auto run = [&](const std::vector<float>& input, uint32_t code0) {
    auto codes = qttsPredictCodes(input, code0, config, **context, model->predictor, model->talker.codecEmbd,
                                  *scratch);
    EXPECT_TRUE(codes.ok()) << codes.error();
    EXPECT_EQ(scratch->cache.length, 16u);
    return codes.ok() ? *codes : std::array<uint32_t, kPredictedCodes>{};
  };
  const auto first = run(state, 17);
  EXPECT_EQ(run(state, 17), first);
  EXPECT_NE(run(other, 2000), first);
  scratch->cache.length = 19;
  EXPECT_EQ(run(state, 17), first);

  auto outside = qttsPredictCodes(state, model->talkerConfig.vocab, config, **context, model->predictor,
                                  model->talker.codecEmbd, *scratch);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "code 3072 outside the talker's 3072 codes");
}

}  // namespace
}  // namespace qtts
