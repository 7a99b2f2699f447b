/*
 * Fills the two transformers' settings from an opened model file and refuses combinations the
 * engine cannot run. Each scalar goes through a required lookup that turns an empty result into an
 * error naming the key. The talker is read first, because the predictor takes its hidden size,
 * head size, epsilon and rope base from it. The predictor's head counts and feed-forward width
 * come from tensor shapes instead of metadata.
 */
#include "quarn-tts/tts/config.h"

#include <string>

namespace qtts {
namespace {

constexpr std::string_view kPrefix = "qwen3-tts.";

std::string keyOf(std::string_view suffix) { return std::string(kPrefix) + std::string(suffix); }

ConfigError invalid(std::string_view key, std::string_view why) {
  return {"invalid: " + std::string(key) + ": " + std::string(why)};
}

}  // namespace

vexa::Expected<uint32_t, ConfigError> qttsRequireU32(const GgufFile& file, std::string_view key) {
  if (auto value = qttsGgufGetU32(file, key)) return *value;
  return ConfigError{"missing: " + std::string(key)};
}

vexa::Expected<float, ConfigError> qttsRequireF32(const GgufFile& file, std::string_view key) {
  if (auto value = qttsGgufGetF32(file, key)) return *value;
  return ConfigError{"missing: " + std::string(key)};
}

// All keys are read before any value is judged, so a missing key is reported ahead of a bad value.
// The first failure ends the read.
vexa::Expected<TalkerConfig, ModelError> qttsReadTalkerConfig(const GgufFile& file) {
  TalkerConfig c;
  struct Field {
    const char* suffix;
    uint32_t* into;
  };
  // Each suffix is paired with the field it fills, so a further integer setting needs only another
  // entry here.
  for (auto [suffix, into] : {Field{"block_count", &c.layers}, Field{"embedding_length", &c.hidden},
                              Field{"attention.head_count", &c.heads}, Field{"attention.head_count_kv", &c.kvHeads},
                              Field{"attention.key_length", &c.headDim}, Field{"feed_forward_length", &c.ffn},
                              Field{"vocab_size", &c.vocab}}) {
    auto value = qttsRequireU32(file, keyOf(suffix));
    if (!value) return ModelError(value.error());
    *into = *value;
  }
  auto eps = qttsRequireF32(file, keyOf("attention.layer_norm_rms_epsilon"));
  if (!eps) return ModelError(eps.error());
  c.eps = *eps;
  auto base = qttsRequireF32(file, keyOf("rope.freq_base"));
  if (!base) return ModelError(base.error());
  c.ropeBase = *base;
  auto text = qttsRequireU32(file, keyOf("text_hidden_size"));
  if (!text) return ModelError(text.error());
  c.textHidden = *text;

  // Values the kernels cannot run with are refused here rather than read:
  // a rotation needs pairs, grouped attention whole groups, and the prompt
  // codec rows that exist.
  if (c.headDim == 0 || c.headDim % 2) return ModelError(invalid(keyOf("attention.key_length"), "must be even and not 0"));
  // The zero tests come first, which keeps the remainder from dividing by zero. 16 heads with 2
  // key/value heads pass; 16 with 3 do not.
  if (c.heads == 0 || c.kvHeads == 0 || c.heads % c.kvHeads)
    return ModelError(invalid(keyOf("attention.head_count"), "must be a non-zero multiple of head_count_kv"));
  // Ids count from 0, so reaching id 2157 takes a vocabulary of at least 2158.
  if (c.vocab <= kHighestPromptCodecId)
    return ModelError(invalid(keyOf("vocab_size"), "must be at least " + std::to_string(kHighestPromptCodecId + 1)));
  // The products are formed in 64 bits so that the range test sees the true value. Only q needs
  // testing: kvHeads divides heads, so kv is never larger. With a head size of 64, 16 heads and 2
  // key/value heads, q is 1024 and kv 128.
  const uint64_t q = uint64_t{c.headDim} * c.heads, kv = uint64_t{c.headDim} * c.kvHeads;
  if (q > UINT32_MAX) return ModelError(invalid(keyOf("attention.head_count"), "head_count × key_length too large"));
  c.qDim = static_cast<uint32_t>(q);
  c.kvDim = static_cast<uint32_t>(kv);
  for (auto [suffix, value] : {std::pair{"embedding_length", c.hidden}, std::pair{"feed_forward_length", c.ffn},
                               std::pair{"text_hidden_size", c.textHidden}, std::pair{"block_count", c.layers}})
    if (value == 0) return ModelError(invalid(keyOf(suffix), "must not be 0"));
  return c;
}

// The groups field is not read from the file and keeps its default of 15.
vexa::Expected<PredictorConfig, ModelError> qttsReadPredictorConfig(const GgufFile& file, const TalkerConfig& talker) {
  PredictorConfig c;
  c.hidden = talker.hidden;
  c.headDim = talker.headDim;
  c.eps = talker.eps;
  c.ropeBase = talker.ropeBase;
  auto layers = qttsRequireU32(file, keyOf("code_predictor.layer_count"));
  if (!layers) return ModelError(layers.error());
  c.layers = *layers;
  auto vocab = qttsRequireU32(file, keyOf("code_predictor.vocab_size"));
  if (!vocab) return ModelError(vocab.error());
  c.vocab = *vocab;
  // Holds the outer extents of the query, key and feed-forward gate weights of layer 0, in that
  // order. Extents are stored innermost first, so index 1 is the number of outputs.
  uint64_t second[3];
  const char* shapes[] = {"code_pred.blk.0.attn_q.weight", "code_pred.blk.0.attn_k.weight",
                          "code_pred.blk.0.ffn_gate.weight"};
  for (int i = 0; i < 3; ++i) {
    auto info = qttsGgufTensorInfo(file, shapes[i]);
    if (!info) return ModelError(info.error());
    if (info->dims.size() < 2) return ModelError(invalid(shapes[i], "needs two extents"));
    second[i] = info->dims[1];
  }
  // Must precede the divisions below. The talker's reader refuses 0 already, but this function
  // accepts a config from any caller.
  if (c.headDim == 0) return ModelError(invalid(keyOf("attention.key_length"), "must not be 0"));
  if (second[0] > UINT32_MAX || second[1] > UINT32_MAX || second[2] > UINT32_MAX)
    return ModelError(invalid("code_pred.blk.0", "extents too large"));
  // An outer extent is heads times head size, so 1024 outputs at a head size of 64 mean 16 heads.
  c.heads = static_cast<uint32_t>(second[0] / c.headDim);
  c.kvHeads = static_cast<uint32_t>(second[1] / c.headDim);
  c.ffn = static_cast<uint32_t>(second[2]);
  if (c.heads == 0 || c.kvHeads == 0 || c.heads % c.kvHeads)
    return ModelError(invalid(shapes[0], "heads must be a non-zero multiple of the key/value heads"));
  // Cannot overflow: heads was rounded down from an extent that fits 32 bits, so the product is at
  // most that extent, and the same holds for kvDim.
  c.qDim = c.heads * c.headDim;
  c.kvDim = c.kvHeads * c.headDim;
  if (c.layers == 0) return ModelError(invalid(keyOf("code_predictor.layer_count"), "must not be 0"));
  if (c.vocab == 0) return ModelError(invalid(keyOf("code_predictor.vocab_size"), "must not be 0"));
  if (c.ffn == 0) return ModelError(invalid(shapes[2], "must not be 0"));
  return c;
}

}  // namespace qtts
