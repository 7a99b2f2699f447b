#pragma once
// The steps that the encoders' forward passes share, over the real tokens
// only: tensor values as floats, softmax attention and unit length.
#include <string>
#include <vector>

#include "compute/kernels.h"
#include "embedding/safetensors.h"

namespace vexa::compute {
class Workers;
}

namespace vexa::encoder {

// Every value of a tensor, f32 or bf16, as floats.
std::vector<float> toFloats(const TensorView& view);

// A loader's reads of a file's tensors by name and shape: each read that
// fails gives an empty value, and the first failure is kept, so a loader
// asks for every tensor and checks once.
class TensorReader {
 public:
  TensorReader(const SafetensorsFile& file, std::string prefix) : file_(file), prefix_(std::move(prefix)) {}

  compute::Matrix matrix(const std::string& name, int rows, int cols);
  std::vector<float> vector(const std::string& name, int length);
  // Empty while every read has succeeded.
  const std::string& failure() const { return failure_; }

 private:
  const SafetensorsFile& file_;
  std::string prefix_;
  std::string failure_;
};

// Softmax attention of n tokens, rows of heads × headDim queries and of
// kvHeads × headDim keys and values; query heads share key-value heads in
// groups of heads / kvHeads. Token i sees token j when radius is 0 or
// |positions[i] - positions[j]| < radius. out: n × heads × headDim.
void attention(const float* q, const float* k, const float* v, int n, int heads, int kvHeads, int headDim, float scale,
               const std::vector<int>& positions, int radius, float* out, const compute::Workers& pool);

// Scales the vector to unit length; a zero vector stays zero.
void normalizeL2(std::vector<float>& values);

}  // namespace vexa::encoder
