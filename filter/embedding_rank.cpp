/*
 * Turns a query into a vector, scores a text against it and orders positions by score; the vector
 * from queryEmbedding is what similarity takes.
 */
#include "filter/embedding_rank.h"

#include <algorithm>
#include <numeric>

namespace vexa::filter {

std::optional<Embedding> queryEmbedding(EmbeddingEngine& engine, const std::optional<std::string>& query) {
  if (!query || query->empty()) return std::nullopt;
  if (!engine.ready()) return std::nullopt;
  return engine.embed(*query);
}

float similarity(EmbeddingEngine& engine, const Embedding& query, const std::string& text) {
  auto vector = engine.embed(text);
  return vector ? EmbeddingEngine::dot(query, *vector) : 0.0f;
}

std::vector<size_t> orderByScore(const std::vector<float>& scores) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Positions are sorted, not the scores: 0.2, 0.9, 0.9 gives 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  return order;
}

}  // namespace vexa::filter
