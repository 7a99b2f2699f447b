/*
 * Provides the numeric steps and tensor reads that an encoder builds on. The reader turns named
 * tensors into matrices that point at the file's data or into float copies, and remembers the
 * first failure. Attention splits its work into one job per token and head, each of which writes
 * its own stretch of the output, so jobs can run in parallel without locking.
 */
#include "embedding/encoder_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "compute/kernels.h"
#include "compute/worker_pool.h"

namespace vexa::encoder {

std::vector<float> toFloats(const TensorView& view) {
  size_t count = 1;
  for (auto d : view.shape) count *= static_cast<size_t>(d);
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = view.dtype == DType::f32 ? static_cast<const float*>(view.data)[i]
                                      : compute::bf16ToFloat(static_cast<const uint16_t*>(view.data)[i]);
  return out;
}

compute::Matrix TensorReader::matrix(const std::string& name, int rows, int cols) {
  auto view = file_.tensor(prefix_ + name, {rows, cols});
  if (!view) {
    if (failure_.empty()) failure_ = view.error();
    return compute::Matrix{};
  }
  return compute::Matrix{view->dtype, view->data, rows, cols};
}

std::vector<float> TensorReader::vector(const std::string& name, int length) {
  auto view = file_.tensor(prefix_ + name, {length});
  if (!view) {
    if (failure_.empty()) failure_ = view.error();
    return {};
  }
  return toFloats(*view);
}

void attention(const float* q, const float* k, const float* v, int n, int heads, int kvHeads, int headDim, float scale,
               const std::vector<int>& positions, int radius, float* out, const compute::Workers& pool) {
  const int group = heads / kvHeads;
  pool.parallelFor(static_cast<size_t>(n) * heads, 4, [&](size_t begin, size_t end) {
    // The scores belong to one chunk of jobs, so workers do not share the buffer.
    std::vector<float> scores(n);
    for (size_t job = begin; job < end; ++job) {
      // With 4 heads, job 6 is token 1, head 2; with 2 key-value heads the group is 2, so that
      // head reads key-value head 1.
      const int i = static_cast<int>(job / heads), head = static_cast<int>(job % heads);
      const int kvHead = head / group;
      const float* qi = q + (static_cast<size_t>(i) * heads + head) * headDim;
      float best = -INFINITY;
      for (int j = 0; j < n; ++j) {
        bool seen = radius == 0 || std::abs(positions[i] - positions[j]) < radius;
        scores[j] = seen ? compute::dot(qi, k + (static_cast<size_t>(j) * kvHeads + kvHead) * headDim, headDim) * scale
                         : -INFINITY;
        best = std::max(best, scores[j]);
      }
      float total = 0.0f;
      // Subtracting the best score makes the largest exponent 0, so exp cannot overflow and total
      // is at least 1. Unseen tokens stay at minus infinity and come out with weight 0.
      for (int j = 0; j < n; ++j) total += scores[j] = std::exp(scores[j] - best);
      float* row = out + (static_cast<size_t>(i) * heads + head) * headDim;
      std::fill(row, row + headDim, 0.0f);
      for (int j = 0; j < n; ++j)
        if (scores[j] > 0.0f)
          compute::axpy(scores[j] / total, v + (static_cast<size_t>(j) * kvHeads + kvHead) * headDim, row, headDim);
    }
  });
}

void normalizeL2(std::vector<float>& values) {
  float sum = 0.0f;
  for (float value : values) sum += value * value;
  // The floor keeps a zero vector from being divided by zero.
  float norm = std::max(std::sqrt(sum), 1e-12f);
  for (float& value : values) value /= norm;
}

}  // namespace vexa::encoder
