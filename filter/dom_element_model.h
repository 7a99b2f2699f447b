#pragma once
// The DOM element classifier's text encoder, read from one safetensors file
// whose "__metadata__" names its architecture: token and position
// embeddings, pre-norm encoder layers (none at all is allowed) in which the
// tokens that are not padding attend to each other, mean pooling over those
// tokens and unit length. The input is one row of token ids; the output the
// embedding. The pass runs over the non-pad tokens alone, at their own
// positions, which gives the padded pass's vector for far less work.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.h"
#include "compute/kernels.h"

namespace vexa {

class SafetensorsFile;
namespace compute {
class Workers;
}

struct DOMElementModelConfig {
  int vocab = 0;
  int hidden = 0;
  int layers = 0;
  int heads = 0;
  int intermediate = 0;
  int maxPositions = 0;
  int32_t padID = 0;
  float eps = 1e-5f;
};

class DOMElementModel {
 public:
  static Result<std::unique_ptr<DOMElementModel>> load(const std::filesystem::path& path);
  ~DOMElementModel();

  const DOMElementModelConfig& config() const { return config_; }
  // How many ids an input row holds at most, and how many values come out.
  int inputLength() const { return config_.maxPositions; }
  int outputLength() const { return config_.hidden; }

  // The embedding of one row of ids; an id outside the vocabulary, or a row
  // longer than the model's positions, is an error. A row of padding alone
  // gives the zero vector.
  Result<std::vector<float>> embed(const int32_t* ids, int length, const compute::Workers& pool) const;

 private:
  struct Layer;
  DOMElementModel() = default;

  DOMElementModelConfig config_;
  std::shared_ptr<SafetensorsFile> file_;
  compute::Matrix tokenEmbedding_{}, positionEmbedding_{};
  std::vector<Layer> layers_;
  std::vector<float> finalNormWeight_, finalNormBias_;
};

}  // namespace vexa
