/*
 * Checks how the codec's configuration is read and how its weights reach host memory and the
 * compute buffers. The configuration test writes metadata-only files to a temporary folder and
 * opens them as model files, varying one array. The layout test uses a weight small enough to
 * follow by hand. The last test loads the codec from the models folder and checks its sizes, its
 * buffer copies and, against a reference, one expanded matrix.
 */
#include "quarn-tts/vocoder/codec_weights.h"

#include <gtest/gtest.h>

#include <functional>

#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/vocoder/codec_model.h"

namespace qtts {
namespace {

using testing::GgufBytes;

const std::string kPrefix = "qwen3-tts-tokenizer.";
enum Kind : uint32_t { U32 = 4, I32 = 5, F32 = 6, ARRAY = 9, U64 = 10 };

// A codec file of metadata alone: every required key, then upsample_rates
// as `rates` writes it (nothing: the key is absent).
std::string codecMetadata(const std::function<void(GgufBytes&)>& rates) {
  const std::pair<const char*, uint32_t> keys[] = {
      {"sample_rate", 24000},         {"num_codebooks", 16},        {"codebook_size", 2048},
      {"decoder.codebook_dim", 512},  {"decoder.latent_dim", 1024}, {"decoder.hidden_size", 512},
      {"decoder.num_layers", 8},      {"decoder.num_heads", 16}};
  // The header states how many keys follow, so the count must match what is written below: eight
  // pairs and frame_rate make 9, upsample_rates makes 10.
  GgufBytes b = GgufBytes::header(0, std::size(keys) + 1 + (rates ? 1 : 0));
  for (auto [key, value] : keys) b.key(kPrefix + key, U32).u32(value);
  b.key(kPrefix + "frame_rate", F32).put(12.5f);
  if (rates) {
    b.key(kPrefix + "upsample_rates", ARRAY);
    rates(b);
  }
  return b.bytes();
}

TEST(CodecConfigTest, UpsampleRatesByTheArraysKindAndLength) {
  struct Case {
    const char* name;
    std::function<void(GgufBytes&)> rates;
    std::array<uint32_t, 4> want;
  };
  // A missing array or one of three values gives all four default rates; none of the 2, 3, 5 is
  // kept. In the UINT64 case 2^32 + 6 comes back as 6, its upper half dropped.
  const Case cases[] = {
      {"absent", nullptr, {8, 5, 4, 3}},
      {"four UINT32", [](GgufBytes& b) { b.u32(U32).u64(4).u32(2).u32(3).u32(5).u32(7); }, {2, 3, 5, 7}},
      {"three values", [](GgufBytes& b) { b.u32(U32).u64(3).u32(2).u32(3).u32(5); }, {8, 5, 4, 3}},
      {"INT32", [](GgufBytes& b) { b.u32(I32).u64(4).u32(2).u32(3).u32(5).u32(7); }, {2, 3, 5, 7}},
      {"UINT64 by its low bits",
       [](GgufBytes& b) { b.u32(U64).u64(4).u64((uint64_t{1} << 32) + 6).u64(5).u64(4).u64(3); },
       {6, 5, 4, 3}},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = qttsOpenGguf(folder.write("codec.gguf", codecMetadata(c.rates)).string());
    ASSERT_TRUE(file.ok()) << file.error().text();
    auto config = qttsLoadCodecConfig(*file);
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_EQ(config->upsampleRates, c.want);
    EXPECT_EQ(config->sampleRate, 24000u);
    EXPECT_EQ(config->frameRate, 12.5f);
    // No key written above states these widths; they halve from 1536 down to 96 and stay the same
    // whatever the rates.
    EXPECT_EQ(config->channels, (std::array<uint32_t, 5>{1536, 768, 384, 192, 96}));
  }
  // Four values of a kind that gives no rate: every rate 0, refused.
  auto floats = qttsOpenGguf(folder
                                 .write("floats.gguf", codecMetadata([](GgufBytes& b) {
                                          b.u32(F32).u64(4).put(8.0f).put(5.0f).put(4.0f).put(3.0f);
                                        }))
                                 .string());
  ASSERT_TRUE(floats.ok());
  auto refused = qttsLoadCodecConfig(*floats);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "vocoder error: invalid metadata: " + kPrefix + "upsample_rates: a rate of 0");
}

TEST(CodecWeightsTest, TransposedConvolutionWeightsAreLaidOutOutputFirst) {
  std::vector<float> weight(12);
  for (size_t i = 0; i < weight.size(); ++i) weight[i] = static_cast<float>(i);
  // Weight [in][out][k] sits at (in·3 + out)·2 + k, so output 0 finds its two inputs at 0 and 6
  // for k = 0, and at 1 and 7 for k = 1.
  EXPECT_EQ(qttsTransposedConvLayout(weight, 2, 3, 2),
            (std::vector<float>{0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 11}));
}

// The fixture's codec: the configuration, the kernels from the file, the
// matrices expanded as the reference expands them, and the compute copies
// of the transposed convolutions rearranged, the rest as loaded.
TEST(CodecWeightsTest, TheFixturesCodecLoads) {
  auto context = ComputeContext::create(1);
  ASSERT_TRUE(context.ok());
  auto codec = qttsLoadCodecModel(**context, testing::modelsDir());
  ASSERT_TRUE(codec.ok()) << codec.error().text();
  const CodecConfig& c = codec->config;
  EXPECT_EQ(c.upsampleRates, (std::array<uint32_t, 4>{8, 5, 4, 3}));
  EXPECT_EQ(codec->codebooks.first.size(), size_t{c.codebookSize} * 256);
  EXPECT_EQ(codec->codebooks.restOutputProj.size(), size_t{c.codebookDim} * 256);
  EXPECT_EQ(codec->weights.layers.size(), c.numLayers);
  for (size_t n = 0; n < 4; ++n) {
    const auto& block = codec->weights.blocks[n];
    // The decoder's row counts rest on this: a block gives stride·(rows + 1) − kernel rows, which
    // for a kernel of twice the rate is rate·(rows − 1).
    EXPECT_EQ(block.kernel, 2 * c.upsampleRates[n]);
    EXPECT_EQ(readFloats(*codec->gpu.blocks[n].convT),
              qttsTransposedConvLayout(block.convT, block.inChannels, block.outChannels, block.kernel));
    EXPECT_EQ(block.units[2].dilation, 9u);
  }
  EXPECT_EQ(readFloats(*codec->gpu.layers[1].ffnUp), codec->weights.layers[1].ffnUp);

  // The loaded model holds floats, so the file is opened again for the tensor's bytes as stored.
  auto file = qttsOpenGguf((testing::modelsDir() / kCodecFileName).string());
  ASSERT_TRUE(file.ok());
  const std::string name = "tok_dec.pre_tfm.blk.1.ffn_up.weight";
  auto data = qttsGgufTensorData(*file, name);
  ASSERT_TRUE(data.ok());
  testing::TempFolder folder;
  const size_t count = codec->weights.layers[1].ffnUp.size();
  // The reference expands those bytes as q8_0, so the comparison holds only while the file stores
  // this tensor in that type.
  auto want = testing::reference(folder, {"q8_0", std::to_string(count)},
                                 std::string(reinterpret_cast<const char*>(data->data()), data->size()));
  testing::expectSameFloats(codec->weights.layers[1].ffnUp, want);
}

}  // namespace
}  // namespace qtts
