#pragma once
// For tests: an embedding engine of its own whose vector for a text is the
// one-element score chosen for it, so that against the query {1} every
// similarity is that score exactly. A text no rule names has no embedding.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "embedding/embedding_engine.h"

namespace vexa::research::testing {

inline const Embedding kQuery = {1.0f};

// Rules are tried in order; the first whose needle the text contains wins.
inline std::unique_ptr<EmbeddingEngine> scoredEngine(std::vector<std::pair<std::string, float>> rules) {
  return std::make_unique<EmbeddingEngine>([rules = std::move(rules)](const std::string& text) -> std::optional<Embedding> {
    for (const auto& [needle, score] : rules)
      if (text.find(needle) != std::string::npos) return Embedding{score};
    return std::nullopt;
  });
}

}  // namespace vexa::research::testing
