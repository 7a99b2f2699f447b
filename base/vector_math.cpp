#include "base/vector_math.h"

#include <algorithm>
#include <cmath>

namespace vexa::base {

float dot(std::span<const float> a, std::span<const float> b) {
  const size_t n = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

std::vector<float> normalized(std::vector<float> vector) {
  float squares = 0.0f;
  for (float component : vector) squares += component * component;
  // The floor keeps a zero vector from dividing by zero.
  float scale = 1.0f / std::sqrt(std::max(squares, 1e-12f));
  for (float& component : vector) component *= scale;
  return vector;
}

}  // namespace vexa::base
