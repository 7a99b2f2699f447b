#pragma once
// The sentence-embedding model as its publisher ships it: a Gemma-3-style
// bidirectional encoder (config.json + model.safetensors), mean pooling, the
// dense projections of the sentence-transformer modules, L2 normalisation.
// Weights stay memory-mapped; f32 and bf16 files are read alike.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "compute/kernels.h"

namespace vexa {

namespace compute {
class Workers;
}

struct EncoderConfig {
  int hidden = 0;
  int intermediate = 0;
  int layers = 0;
  int heads = 0;
  int kvHeads = 0;
  int headDim = 0;
  int vocab = 0;
  float eps = 1e-6f;
  float queryScale = 1.0f;      // query_pre_attn_scalar^-0.5
  int slidingRadius = 0;        // keys with |i - j| < radius are seen by sliding layers
  std::vector<bool> sliding;    // per layer
  double globalBase = 1e6, localBase = 1e4;
  double globalFactor = 1.0, localFactor = 1.0;  // linear position scaling

  static Result<EncoderConfig> fromJson(const std::string& text);
};

class GemmaEncoder {
 public:
  static Result<std::unique_ptr<GemmaEncoder>> load(const std::filesystem::path& dir);
  ~GemmaEncoder();

  const EncoderConfig& config() const { return config_; }
  int outputDim() const;

  // One embedding over the tokens whose mask is non-zero, at their own
  // positions: the same vector a pass over the padded input gives.
  Result<std::vector<float>> embed(const int32_t* ids, const int32_t* mask, int length, const compute::Workers& pool) const;
  // Several texts in one pass over the weights, each vector the one `embed`
  // gives for its text alone, to the bit; an error when any text has none.
  using Input = std::pair<const int32_t*, const int32_t*>;  // ids, mask
  Result<std::vector<std::vector<float>>> embedMany(const std::vector<Input>& inputs, int length,
                                                    const compute::Workers& pool) const;

 private:
  struct Layer;
  struct Dense;
  GemmaEncoder() = default;

  EncoderConfig config_;
  std::vector<std::shared_ptr<class SafetensorsFile>> files_;
  compute::Matrix embedTokens_{};
  std::vector<Layer> layers_;
  std::vector<float> finalNorm_;
  std::vector<Dense> dense_;
  bool normalize_ = true;
};

}  // namespace vexa
