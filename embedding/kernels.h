#pragma once
// The forward pass's CPU kernels: flat loops over plain arrays, each with a
// scalar reference beside the vectorised version, which tests hold to the
// same numbers.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "embedding/safetensors.h"

namespace vexa {
class WorkerPool;
}

namespace vexa::kernels {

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
// The same on the pool, vectorised where the processor allows.
void matmul(const float* x, int n, const Matrix& w, float* y, WorkerPool& pool);
// Several products of one input in one parallel loop: (weights, output) pairs.
void matmulMany(const float* x, int n, std::initializer_list<std::pair<const Matrix*, float*>> products,
                WorkerPool& pool);

float dotReference(const float* a, const float* b, int length);
float dot(const float* a, const float* b, int length);

// y += scale · x
void axpyReference(float scale, const float* x, float* y, int length);
void axpy(float scale, const float* x, float* y, int length);

// x = x · sigmoid(2u), u = √(2/π)·(x + 0.044715·x³): GELU in its tanh form,
// in place.
void geluTanhReference(float* x, size_t length);
void geluTanh(float* x, size_t length);

// The instruction sets the kernels use: the best this processor has, unless
// lowered (tests run each level the machine offers).
enum class Level { scalar, avx2, avx512 };
Level bestLevel();
void setLevel(Level wanted);
Level currentLevel();

}  // namespace vexa::kernels
