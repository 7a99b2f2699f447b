#pragma once
// An embedding engine over a deterministic stand-in for the model, ready from
// the start. Texts given a vector get it; every other text gets a unit vector drawn from
// its own hash over the dimensions from kFreeDims on, so equal texts give
// equal vectors, and the axis vectors below kFreeDims are orthogonal to all
// of them.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "embedding/embedding_engine.h"
#include "stores/stored_embedding.h"

namespace vexa::testing {

inline constexpr int kFreeDims = 16;

// `weights` on the first axes, zero elsewhere; the full engine width.
inline Embedding axes(std::vector<float> weights) {
  Embedding vector(EmbeddingEngine::dims, 0.0f);
  for (size_t i = 0; i < weights.size(); ++i) vector[i] = weights[i];
  return vector;
}

inline Embedding hashedUnitVector(const std::string& text) {
  std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(text)));
  std::normal_distribution<float> normal;
  Embedding vector(EmbeddingEngine::dims, 0.0f);
  double norm = 0;
  for (int i = kFreeDims; i < EmbeddingEngine::dims; ++i) {
    vector[i] = normal(random);
    norm += double(vector[i]) * vector[i];
  }
  for (float& value : vector) value = static_cast<float>(value / std::sqrt(norm));
  return vector;
}

// An SQL blob literal of the vector as the stores keep it.
inline std::string blobLiteral(const Embedding& vector) {
  static const char* hex = "0123456789ABCDEF";
  std::string literal = "X'";
  for (unsigned char byte : stored_embedding::encode(vector)) {
    literal += hex[byte >> 4];
    literal += hex[byte & 15];
  }
  return literal + "'";
}

class TestEmbedder {
 public:
  explicit TestEmbedder(std::map<std::string, Embedding> fixed = {}) : fixed_(std::move(fixed)) {}
  TestEmbedder(const TestEmbedder&) = delete;
  TestEmbedder& operator=(const TestEmbedder&) = delete;

  EmbeddingEngine& engine() { return engine_; }

  void fail(const std::string& text) {
    std::lock_guard lock(mutex_);
    failing_.insert(text);
  }
  std::vector<std::string> embedded() {
    std::lock_guard lock(mutex_);
    return embedded_;
  }

 private:
  std::map<std::string, Embedding> fixed_;
  std::mutex mutex_;  // guards the two below: the engine's queue writes while tests read
  std::set<std::string> failing_;
  std::vector<std::string> embedded_;
  // Last, so that it is gone before what its embedder reads.
  EmbeddingEngine engine_{[this](const std::string& text) -> std::optional<Embedding> {
    std::lock_guard lock(mutex_);
    embedded_.push_back(text);
    if (failing_.count(text)) return std::nullopt;
    auto it = fixed_.find(text);
    return it != fixed_.end() ? it->second : hashedUnitVector(text);
  }};
};

}  // namespace vexa::testing
