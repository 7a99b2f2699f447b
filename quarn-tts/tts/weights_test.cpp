#include "quarn-tts/tts/weights.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/gguf/gguf_convert.h"
#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

using testing::kModelFiles;
using testing::modelsDir;

GgufFile generated(const testing::TempFolder& folder, std::vector<std::string> options) {
  std::vector<std::string> make = {"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                   folder.path().string(), "--talker-only"};
  make.insert(make.end(), options.begin(), options.end());
  auto made = vexa::base::runProcess(make);
  EXPECT_TRUE(made.ok() && made->exitCode == 0) << (made.ok() ? made->err : made.error());
  auto file = qttsOpenGguf((folder.path() / kModelFiles[0]).string());
  EXPECT_TRUE(file.ok()) << file.error().text();
  return std::move(*file);
}

TEST(ConfigTest, ValuesAsStoredAndPredictorHeadsFromShapes) {
  testing::TempFolder folder;
  GgufFile file = generated(folder, {"--key-kind", "qwen3-tts.attention.layer_norm_rms_epsilon=FLOAT64",
                                     "--set-key", "qwen3-tts.attention.key_length=128", "--tensor-dims",
                                     "code_pred.blk.0.attn_q.weight=32,2048", "--tensor-dims",
                                     "code_pred.blk.0.attn_k.weight=32,1024"});
  auto talker = qttsReadTalkerConfig(file);
  ASSERT_TRUE(talker.ok()) << talker.error().printed();
  EXPECT_EQ(talker->eps, 1e-6f);  // the double, rounded
  EXPECT_EQ(talker->ropeBase, 1e6f);
  EXPECT_EQ(talker->headDim, 128u);
  EXPECT_EQ(talker->qDim, 4u * 128);
  EXPECT_EQ(talker->kvDim, 2u * 128);
  EXPECT_EQ(talker->layers, 2u);
  EXPECT_EQ(talker->textHidden, 32u);
  auto predictor = qttsReadPredictorConfig(file, *talker);
  ASSERT_TRUE(predictor.ok()) << predictor.error().printed();
  EXPECT_EQ(predictor->heads, 16u);
  EXPECT_EQ(predictor->kvHeads, 8u);
  EXPECT_EQ(predictor->ffn, 64u);
  EXPECT_EQ(predictor->vocab, 2048u);
  EXPECT_EQ(predictor->groups, 15u);
  EXPECT_EQ(predictor->qDim, 2048u);
}

// Weights are offsets into one view of the mapped file, the tables floats
// of their own, a stripped talker loads with its matrices absent, and the
// layer count given is the number of layers read.
TEST(WeightsTest, ViewsAtFileOffsetsAndConvertedTables) {
  auto context = ComputeContext::create(1);
  ASSERT_TRUE(context.ok());
  auto file = qttsOpenGguf((modelsDir() / kModelFiles[0]).string());
  ASSERT_TRUE(file.ok());
  auto config = qttsReadTalkerConfig(*file);
  ASSERT_TRUE(config.ok());
  auto talker = qttsLoadTalkerWeights(**context, *file, *config);
  ASSERT_TRUE(talker.ok()) << talker.error().printed();
  EXPECT_TRUE(talker->hasProjections);
  EXPECT_TRUE(talker->textEmbdIsQ8_0);
  ASSERT_EQ(talker->layers.size(), 2u);
  const auto offset = [&](const char* name) { return *qttsGgufTensorOffset(*file, name); };
  EXPECT_EQ(talker->layers[1].ffnDown.offset, offset("talker.blk.1.ffn_down.weight"));
  EXPECT_EQ(talker->layers[0].attnKNorm.offset, offset("talker.blk.0.attn_k_norm.weight"));
  EXPECT_EQ(talker->textProjFc2Bias.offset, offset("talker.text_proj.fc2.bias"));
  EXPECT_EQ(talker->layers[1].ffnDown.buffer, talker->fileBuffer);
  EXPECT_EQ(talker->fileBuffer->length(), file->mapping->size());
  EXPECT_FALSE(talker->fileBuffer->writable());
  auto head = qttsGgufTensorData(*file, "talker.codec_head.weight");
  testing::expectSameFloats(readFloats(*talker->codecHead.buffer), qttsGgufF16ToF32(*head, head->size() / 2));
  EXPECT_EQ(talker->codecHead.offset, 0u);

  auto predictorConfig = qttsReadPredictorConfig(*file, *config);
  ASSERT_TRUE(predictorConfig.ok());
  auto predictor = qttsLoadPredictorWeights(**context, *file, *predictorConfig);
  ASSERT_TRUE(predictor.ok()) << predictor.error().printed();
  EXPECT_NE(predictor->fileBuffer, talker->fileBuffer);
  ASSERT_EQ(predictor->codecEmbd.size(), 15u);
  ASSERT_EQ(predictor->lmHead.size(), 15u);
  EXPECT_EQ(predictor->lmHead[14]->length(), 2048u * 32 * 4);
  EXPECT_EQ(predictor->layers[1].types[6], GgmlType::Q8_0);

  TalkerConfig oneLayer = *config;
  oneLayer.layers = 1;
  auto one = qttsLoadTalkerWeights(**context, *file, oneLayer);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->layers.size(), 1u);

  testing::TempFolder folder;
  GgufFile stripped = generated(folder, {"--stripped", "--predictor-type", "Q4_K"});
  auto strippedConfig = qttsReadTalkerConfig(stripped);
  ASSERT_TRUE(strippedConfig.ok());
  auto loaded = qttsLoadTalkerWeights(**context, stripped, *strippedConfig);
  ASSERT_TRUE(loaded.ok()) << loaded.error().printed();
  EXPECT_FALSE(loaded->hasProjections);
  EXPECT_FALSE(loaded->layers[0].attnQ.present);
  EXPECT_FALSE(loaded->layers[1].ffnDown.present);
  EXPECT_TRUE(loaded->layers[1].ffnNorm.present);
  auto strippedPredictor = qttsLoadPredictorWeights(**context, stripped, *qttsReadPredictorConfig(stripped, *strippedConfig));
  ASSERT_TRUE(strippedPredictor.ok()) << strippedPredictor.error().printed();
  EXPECT_EQ(strippedPredictor->layers[0].types[0], GgmlType::Q4_K);
}

}  // namespace
}  // namespace qtts
