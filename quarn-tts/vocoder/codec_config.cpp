#include "quarn-tts/vocoder/codec_config.h"

#include <string>

namespace qtts {
namespace {

constexpr std::string_view kPrefix = "qwen3-tts-tokenizer.";

std::string keyOf(std::string_view suffix) { return std::string(kPrefix) + std::string(suffix); }

VocoderError missing(const std::string& key) { return VocoderError::vocoder("missing metadata key: " + key); }

// Four values of an array of exactly four, each UINT32 or INT32 as its 32
// bits, UINT64 as its low 32, anything else 0; the defaults otherwise.
std::array<uint32_t, 4> upsampleRatesOf(const GgufFile& file) {
  std::array<uint32_t, 4> rates{8, 5, 4, 3};
  const GgufValue* value = qttsGgufGet(file, keyOf("upsample_rates"));
  const GgufArray* array = value ? value->as<GgufArray>() : nullptr;
  if (!array || array->items.size() != 4) return rates;
  for (size_t i = 0; i < 4; ++i) {
    const GgufValue& item = array->items[i];
    if (auto* u = item.as<uint32_t>())
      rates[i] = *u;
    else if (auto* s = item.as<int32_t>())
      rates[i] = static_cast<uint32_t>(*s);
    else if (auto* w = item.as<uint64_t>())
      rates[i] = static_cast<uint32_t>(*w);
    else
      rates[i] = 0;
  }
  return rates;
}

}  // namespace

VocoderResult<CodecConfig> qttsLoadCodecConfig(const GgufFile& file) {
  CodecConfig c;
  auto u32 = [&](std::string_view suffix, uint32_t& into) -> std::optional<VocoderError> {
    const std::string key = keyOf(suffix);
    auto value = qttsGgufGetU32(file, key);
    if (!value) return missing(key);
    into = *value;
    return std::nullopt;
  };
  if (auto failed = u32("sample_rate", c.sampleRate)) return *failed;
  auto frameRate = qttsGgufGetF32(file, keyOf("frame_rate"));
  if (!frameRate) return missing(keyOf("frame_rate"));
  c.frameRate = *frameRate;
  struct Field {
    const char* suffix;
    uint32_t* into;
  };
  for (auto [suffix, into] :
       {Field{"num_codebooks", &c.numCodebooks}, Field{"codebook_size", &c.codebookSize},
        Field{"decoder.codebook_dim", &c.codebookDim}, Field{"decoder.latent_dim", &c.latentDim},
        Field{"decoder.hidden_size", &c.hiddenSize}, Field{"decoder.num_layers", &c.numLayers},
        Field{"decoder.num_heads", &c.numHeads}})
    if (auto failed = u32(suffix, *into)) return *failed;
  c.upsampleRates = upsampleRatesOf(file);

  // Values the network cannot run with, refused here rather than met
  // inside a decode.
  for (uint32_t rate : c.upsampleRates)
    if (rate == 0) return VocoderError::vocoder("invalid metadata: " + keyOf("upsample_rates") + ": a rate of 0");
  if (c.numHeads == 0 || (2ull * c.hiddenSize) % c.numHeads)
    return VocoderError::vocoder("invalid metadata: " + keyOf("decoder.num_heads") +
                                 ": must divide twice decoder.hidden_size and not be 0");
  for (auto [suffix, value] :
       {std::pair{"codebook_size", c.codebookSize}, std::pair{"decoder.codebook_dim", c.codebookDim},
        std::pair{"decoder.latent_dim", c.latentDim}, std::pair{"decoder.hidden_size", c.hiddenSize}})
    if (value == 0) return VocoderError::vocoder("invalid metadata: " + keyOf(suffix) + ": must not be 0");
  return c;
}

}  // namespace qtts
