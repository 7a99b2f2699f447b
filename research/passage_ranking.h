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

// The text's lines without their blanks, those longer than 30 characters,
// each cut to its first 500.
std::vector<std::string> passageCandidates(std::string_view text);

std::vector<ScoredPassage> relevantPassages(std::string_view text, const Embedding& query, EmbeddingEngine& engine,
                                            PassageLimits limits = {});

}  // namespace vexa::research
