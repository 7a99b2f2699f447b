/*
 * Splits a page text into lines, embeds each candidate and ranks them by dot product with the
 * query's embedding. The threshold picks the passages, unless too few pass; the maximum is applied
 * last.
 */
#include "research/passage_ranking.h"

#include <algorithm>

#include "base/text.h"

namespace vexa::research {
namespace {

constexpr size_t kShortestPassage = 30;  // characters; a passage must be longer
constexpr size_t kLongestPassage = 500;

}  // namespace

std::vector<std::string> passageCandidates(std::string_view text) {
  std::vector<std::string> found;
  size_t start = 0;
  // After a final line break start equals the size; that last empty line is too short to be kept.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::trimmedUnicodeBlanks(text.substr(start, end - start));
    if (base::graphemeCount(line) > kShortestPassage) found.push_back(base::graphemePrefix(line, kLongestPassage));
    start = end + 1;
  }
  return found;
}

std::vector<ScoredPassage> relevantPassages(std::string_view text, const Embedding& query, EmbeddingEngine& engine,
                                            PassageLimits limits) {
  std::vector<ScoredPassage> scored;
  for (auto& passage : passageCandidates(text)) {
    auto vector = engine.embed(passage);
    if (!vector) continue;
    scored.emplace_back(std::move(passage), EmbeddingEngine::dot(query, *vector));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  std::vector<ScoredPassage> kept;
  for (const auto& passage : scored)
    if (passage.second >= limits.threshold) kept.push_back(passage);
  // Too few passing drops the threshold altogether: with the default minimum of 5, four passing
  // out of 12 give the 8 best, weak ones included.
  if (static_cast<int>(kept.size()) < limits.minimum) {
    size_t fallback = std::min(scored.size(), static_cast<size_t>(std::max(limits.minimum + 3, 0)));
    kept.assign(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(fallback));
  }
  if (static_cast<int>(kept.size()) > limits.maximum) kept.resize(static_cast<size_t>(std::max(limits.maximum, 0)));
  return kept;
}

}  // namespace vexa::research
