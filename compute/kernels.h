#pragma once
// The models' float kernels: flat loops over plain arrays, each with a scalar
// reference beside the vectorised versions, which the kernel table test holds
// to the same numbers at every level the processor has.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace vexa::compute {

class Workers;

// How a weight file stores a matrix's values.
enum class DType { f32, bf16 };

// A weight matrix as a linear layer stores it: rows = outputs, cols = inputs.
struct Matrix {
  DType dtype;
  const void* data;
  int rows;
  int cols;
};

inline float bf16ToFloat(uint16_t bits) {
  uint32_t wide = static_cast<uint32_t>(bits) << 16;
  float value;
  __builtin_memcpy(&value, &wide, sizeof value);
  return value;
}

// Row r of the matrix as floats.
void loadRow(const Matrix& w, int row, float* out);

// y[n × w.rows] = x[n × w.cols] · wᵀ.
void matmulReference(const float* x, int n, const Matrix& w, float* y);
// The same on the workers, vectorised where the processor allows.
void matmul(const float* x, int n, const Matrix& w, float* y, const Workers& workers);
// Several products of one input in one parallel loop: (weights, output) pairs.
void matmulMany(const float* x, int n, std::initializer_list<std::pair<const Matrix*, float*>> products,
                const Workers& workers);

// Σ a[i]·b[i] in any order: the vectorised version fuses and splits the sums.
float dotReference(const float* a, const float* b, int length);
float dot(const float* a, const float* b, int length);

// y += scale · x
void axpyReference(float scale, const float* x, float* y, int length);
void axpy(float scale, const float* x, float* y, int length);

// x = x · sigmoid(2u), u = √(2/π)·(x + 0.044715·x³): GELU in its tanh form,
// in place.
void geluTanhReference(float* x, size_t length);
void geluTanh(float* x, size_t length);

}  // namespace vexa::compute
