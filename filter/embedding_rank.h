#pragma once
// The one way lines, containers and drill items are ranked against what an
// agent asked: dot products of sentence embeddings, highest first, equal
// scores keeping their order.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "embedding/embedding_engine.h"

namespace vexa::filter {

// Nothing when the query is absent or empty, the engine is not ready, or it
// gives no vector: the caller then keeps its own order.
std::optional<Embedding> queryEmbedding(EmbeddingEngine& engine, const std::optional<std::string>& query);
// 0 when the text gets no vector.
float similarity(EmbeddingEngine& engine, const Embedding& query, const std::string& text);
// Positions by score, highest first; a stable order.
std::vector<size_t> orderByScore(const std::vector<float>& scores);

}  // namespace vexa::filter
