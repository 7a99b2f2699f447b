#pragma once
// The lines of a page text closest in meaning to the research query, best
// first, with their scores.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embedding/embedding_engine.h"

namespace vexa::research {

using ScoredPassage = std::pair<std::string, float>;

struct PassageLimits {
  int minimum = 5;
  int maximum = 20;
  float threshold = 0.35f;
};

std::vector<ScoredPassage> relevantPassages(std::string_view text, const Embedding& query, EmbeddingEngine& engine,
                                            PassageLimits limits = {});

}  // namespace vexa::research
