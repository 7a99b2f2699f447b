/*
 * Runs the built qtts-cli as a separate process on model folders and compares its exit status and
 * output with what each case expects. Most tests are tables of generator options paired with an
 * error text, which expectChecks works through one folder at a time. The expected texts are exact,
 * so rewording a message or changing the order of the checks in the loaders breaks cases here.
 * Several tables also pin values on both sides of a limit.
 */
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/test_paths.h"
#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/tts/weights.h"

namespace qtts {
namespace {

const std::string kCli = vexa::testing::binDir() + "/qtts-cli";

// The options go to the generator script unchanged, so one case may combine several edits to the
// model.
struct Case {
  std::vector<std::string> options;
  std::string err;  // empty: "ok"
};

// With Talker the options shape only the talker file and the codec is the fixture's; cases that
// alter the codec need Both.
enum class Written { Talker, Both };

// Each case is a model folder written by the generator with the given
// options, the talker alone beside the fixture's codec file, or both files;
// the command must give the first failure, or "ok".
void expectChecks(std::initializer_list<Case> cases, Written written = Written::Talker) {
  for (const Case& c : cases) {
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    // The assertions below are shared by all cases, so the trace is what tells which options
    // failed.
    SCOPED_TRACE(label);
    // A new folder for each case keeps files of an earlier one from affecting the result.
    testing::TempFolder folder;
    std::vector<std::string> make = {"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                     folder.path().string()};
    if (written == Written::Talker) {
      make.push_back("--talker-only");
      // Without the codec file beside it, a sound talker would still fail the check, and the cases
      // expecting "ok" could not pass.
      std::filesystem::create_symlink(testing::modelsDir() / testing::kModelFiles[1],
                                      folder.path() / testing::kModelFiles[1]);
    }
    make.insert(make.end(), c.options.begin(), c.options.end());
    auto made = vexa::base::runProcess(make);
    // A fatal assertion returns from this helper, so a generator failure also skips the remaining
    // cases of the table. The message is the script's stderr, or the launch error if it never ran.
    ASSERT_TRUE(made.ok() && made->exitCode == 0) << (made.ok() ? made->err : made.error());
    auto run = vexa::base::runProcess({kCli, "check", folder.path().string()});
    ASSERT_TRUE(run.ok()) << run.error();
    if (c.err.empty()) {
      EXPECT_EQ(run->exitCode, 0);
      EXPECT_EQ(run->out, "ok\n");
      EXPECT_EQ(run->err, "");
    } else {
      EXPECT_EQ(run->exitCode, 1);
      EXPECT_EQ(run->out, "");
      // The whole of stderr must be this one line, so a second message after the first failure
      // would be caught too.
      EXPECT_EQ(run->err, c.err + "\n");
    }
  }
}

const std::string key = "qwen3-tts.";

// The order the keys are read in, the kinds accepted, the values refused.
TEST(CheckCommandTest, Configuration) {
  // Dropping text_hidden_size alone names that key, but dropping rope.freq_base as well names the
  // latter, which shows that it is read first. A value of an unaccepted kind counts as missing:
  // block_count may be UINT64 but not UINT8, and the epsilon may be FLOAT64 but not STRING.
  // Setting head_count_kv to 3 is reported under head_count, the key whose rule it breaks. A
  // vocab_size of 2157 is one below the least allowed.
  expectChecks({
      {{}, ""},
      {{"--drop-key", key + "text_hidden_size"}, "config error: missing: qwen3-tts.text_hidden_size"},
      {{"--drop-key", key + "text_hidden_size", "--drop-key", key + "rope.freq_base"},
       "config error: missing: qwen3-tts.rope.freq_base"},
      {{"--key-kind", key + "attention.layer_norm_rms_epsilon=FLOAT64"}, ""},
      {{"--key-kind", key + "attention.layer_norm_rms_epsilon=STRING"},
       "config error: missing: qwen3-tts.attention.layer_norm_rms_epsilon"},
      {{"--key-kind", key + "block_count=UINT8"}, "config error: missing: qwen3-tts.block_count"},
      {{"--key-kind", key + "block_count=UINT64"}, ""},
      {{"--drop-key", key + "code_predictor.vocab_size"}, "config error: missing: qwen3-tts.code_predictor.vocab_size"},
      {{"--set-key", key + "attention.key_length=7"},
       "config error: invalid: qwen3-tts.attention.key_length: must be even and not 0"},
      {{"--set-key", key + "attention.key_length=0"},
       "config error: invalid: qwen3-tts.attention.key_length: must be even and not 0"},
      {{"--set-key", key + "attention.head_count_kv=3"},
       "config error: invalid: qwen3-tts.attention.head_count: must be a non-zero multiple of head_count_kv"},
      {{"--set-key", key + "vocab_size=2157"}, "config error: invalid: qwen3-tts.vocab_size: must be at least 2158"},
  });
}

// Tensors by name, and layers counted by the configuration.
TEST(CheckCommandTest, TensorsByName) {
  // Layers are numbered from 0, so a count of 3 asks for blk.2, which the generated file does not
  // have, and attn_norm is the first tensor missed. A count of 1 passes, so the configuration and
  // not the file decides how many layers are needed.
  expectChecks({
      {{"--drop-tensor", "code_pred.codec_embd.14.weight"},
       "gguf error: tensor not found: code_pred.codec_embd.14.weight"},
      {{"--drop-tensor", "code_pred.blk.0.attn_k.weight"}, "gguf error: tensor not found: code_pred.blk.0.attn_k.weight"},
      {{"--drop-tensor", "talker.output_norm.weight"}, "gguf error: tensor not found: talker.output_norm.weight"},
      {{"--set-key", key + "block_count=1"}, ""},
      {{"--set-key", key + "block_count=3"}, "gguf error: tensor not found: talker.blk.2.attn_norm.weight"},
      {{"--set-key", key + "code_predictor.layer_count=3"},
       "gguf error: tensor not found: code_pred.blk.2.attn_norm.weight"},
  });
}

// Types and extents against the configuration.
TEST(CheckCommandTest, TypesAndExtents) {
  // Most extents must match exactly, but the second extent of text_embd is a minimum: 151673 is
  // one short of 151674. Accepted types differ by tensor: the talker's ffn_up must be Q8_0, while
  // the predictor's ffn_down may have any of four quantised types. A type on that list can still
  // fail on size, as Q4_K does for attn_v, because a row of 32 values cannot fill a block of 256.
  // The stripped case takes its text from a constant instead of repeating it.
  expectChecks({
      {{"--tensor-type", "talker.blk.1.ffn_up.weight=F16"},
       "config error: bad tensor: talker.blk.1.ffn_up.weight: type F16, expected Q8_0"},
      {{"--tensor-type", "talker.blk.0.attn_q_norm.weight=F16"},
       "config error: bad tensor: talker.blk.0.attn_q_norm.weight: type F16, expected F32"},
      {{"--tensor-dims", "talker.blk.0.attn_k_norm.weight=4"},
       "config error: bad tensor: talker.blk.0.attn_k_norm.weight: extents [4], expected [8]"},
      {{"--tensor-dims", "talker.blk.1.attn_output.weight=32,64"},
       "config error: bad tensor: talker.blk.1.attn_output.weight: extents [32, 64], expected [32, 32]"},
      {{"--tensor-type", "talker.codec_head.weight=F32"},
       "config error: bad tensor: talker.codec_head.weight: type F32, expected F16"},
      {{"--tensor-dims", "talker.codec_head.weight=32,3000"},
       "config error: bad tensor: talker.codec_head.weight: extents [32, 3000], expected [32, 3072]"},
      {{"--tensor-dims", "code_pred.lm_head.7.weight=32,2047"},
       "config error: bad tensor: code_pred.lm_head.7.weight: extents [32, 2047], expected [32, 2048]"},
      {{"--tensor-type", "code_pred.codec_embd.0.weight=Q8_0"},
       "config error: bad tensor: code_pred.codec_embd.0.weight: type Q8_0, expected F16"},
      {{"--tensor-type", "talker.text_embd.weight=F16"}, ""},
      {{"--tensor-type", "talker.text_embd.weight=Q4_0"},
       "config error: bad tensor: talker.text_embd.weight: type Q4_0, expected F16 or Q8_0"},
      {{"--tensor-dims", "talker.text_embd.weight=32,151673"},
       "config error: bad tensor: talker.text_embd.weight: extents [32, 151673], expected [32, at least 151674]"},
      {{"--tensor-type", "code_pred.blk.1.ffn_down.weight=F16"},
       "config error: bad tensor: code_pred.blk.1.ffn_down.weight: type F16, expected Q4_0 or Q8_0 or Q4_K or Q6_K"},
      {{"--tensor-type", "code_pred.blk.0.attn_v.weight=Q4_K"},
       "config error: bad tensor: code_pred.blk.0.attn_v.weight: rows of 32 values are not whole blocks of 256"},
      {{"--predictor-type", "Q4_K"}, ""},
      {{"--predictor-type", "Q6_K"}, ""},
      {{"--predictor-type", "Q4_0"}, ""},
      {{"--stripped"}, std::string("config error: ") + kStrippedTalkerText},
  });
}

const std::string codecKey = "qwen3-tts-tokenizer.";

// The codec file: its keys in their order, the rates' array, and the
// values the decoder could not run with.
TEST(CheckCommandTest, CodecConfiguration) {
  // With both keys dropped the error names frame_rate, so it is read before decoder.num_heads. The
  // rates may be absent or a UINT32 array, while the FLOAT32 array is refused as holding a rate of
  // 0. Head counts of 0 and 5 break different halves of one rule and so share a message.
  expectChecks(
      {
          {{}, ""},
          {{"--drop-key", codecKey + "decoder.num_heads"},
           "vocoder error: missing metadata key: qwen3-tts-tokenizer.decoder.num_heads"},
          {{"--drop-key", codecKey + "decoder.num_heads", "--drop-key", codecKey + "frame_rate"},
           "vocoder error: missing metadata key: qwen3-tts-tokenizer.frame_rate"},
          {{"--drop-key", codecKey + "upsample_rates"}, ""},
          {{"--rates-array", "UINT32:8,5,4"}, ""},
          {{"--rates-array", "FLOAT32:8,5,4,3"},
           "vocoder error: invalid metadata: qwen3-tts-tokenizer.upsample_rates: a rate of 0"},
          {{"--set-key", codecKey + "decoder.num_heads=0"},
           "vocoder error: invalid metadata: qwen3-tts-tokenizer.decoder.num_heads: must divide twice "
           "decoder.hidden_size and not be 0"},
          {{"--set-key", codecKey + "decoder.num_heads=5"},
           "vocoder error: invalid metadata: qwen3-tts-tokenizer.decoder.num_heads: must divide twice "
           "decoder.hidden_size and not be 0"},
      },
      Written::Both);
}

// Each tensor's type as its row reads it, its size against the
// configuration, and kernels that leave every frame its samples.
TEST(CheckCommandTest, CodecTensors) {
  // Codebook and projection sizes are reported as total values: 256 * 2047 = 524032 against 256 *
  // 2048 = 524288, and 256 * 31 = 7936 against 256 * 32 = 8192. The conv_t cases bound the kernel
  // on both sides: 3 is below the stride of 4 and fails, kernels equal to their strides pass, and
  // 40 is too long to leave a frame any samples.
  expectChecks(
      {
          {{"--tensor-type", "tok_dec.pre_tfm.input_proj.weight=F32"},
           "vocoder error: unsupported tensor type for tok_dec.pre_tfm.input_proj.weight: F32 (expected Q8_0 or F16)"},
          {{"--tensor-type", "tok_dec.pre_tfm.blk.1.ffn_down.weight=F16"}, ""},
          {{"--tensor-type", "tok_dec.dec.2.res.3.conv1.weight=F32"},
           "vocoder error: tensor tok_dec.dec.2.res.3.conv1.weight: type F32, expected F16"},
          {{"--tensor-type", "tok_dec.upsample.1.gamma=F16"},
           "vocoder error: tensor tok_dec.upsample.1.gamma: type F16, expected F32"},
          {{"--drop-tensor", "tok_dec.dec.6.conv.bias"}, "gguf error: tensor not found: tok_dec.dec.6.conv.bias"},
          {{"--tensor-dims", "tok_dec.vq_rest.14.codebook=256,2047"},
           "vocoder error: tensor tok_dec.vq_rest.14.codebook: 524032 values, expected 524288"},
          {{"--tensor-dims", "tok_dec.vq_first.output_proj.weight=256,31"},
           "vocoder error: tensor tok_dec.vq_first.output_proj.weight: 7936 values, expected 8192"},
          {{"--codec-kernels-equal-strides"}, ""},
          {{"--tensor-dims", "tok_dec.dec.3.conv_t.weight=3,192,384"},
           "vocoder error: tensor tok_dec.dec.3.conv_t.weight: kernel 3 smaller than the stride 4"},
          {{"--tensor-dims", "tok_dec.dec.1.conv_t.weight=40,16,1536"},
           "vocoder error: tensor tok_dec.dec.1.conv_t.weight: kernel 40 leaves one frame no samples"},
      },
      Written::Both);
}

// The folder is empty, so the codec is missing as well, yet the error must be the talker's because
// it is loaded first. Only the start of the message is compared, as rfind with position 0 matches
// nowhere else; the rest may vary with the path and the system.
TEST(CheckCommandTest, AFolderWithoutTheTalkerFails) {
  testing::TempFolder folder;
  auto run = vexa::base::runProcess({kCli, "check", folder.path().string()});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_EQ(run->err.rfind("gguf error: IO error: ", 0), 0u) << run->err;
}

}  // namespace
}  // namespace qtts
