/*
 * Ranks a page's paragraphs by how close their embeddings are to the embedding of the caller's
 * goal. The text is split, the goal and the paragraphs are embedded and normalized, and the best
 * scores become entries; each early exit returns the plain read result instead. Both kinds of
 * answer get their page fields from one helper.
 */
#include "web/safari_content_ranker.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/paragraphs.h"
#include "base/text.h"
#include "base/vector_math.h"

namespace vexa::SafariContentRanker {
namespace {

json withPage(json result, const std::string& url, const std::string& title,
              const std::optional<std::string>& container) {
  result["url"] = url;
  result["title"] = title;
  result["source"] = "safari";
  if (container) result["container"] = *container;
  return result;
}

}  // namespace

// The automation Chrome reads its pages' text by the same paragraph and
// vector rules, so both browsers rank a page alike.
std::vector<std::string> splitParagraphs(std::string_view text) { return base::splitParagraphs(text); }

Embedding normalize(Embedding vector) { return base::normalized(std::move(vector)); }

// Equals the cosine only for vectors already normalized, as rank passes them. Vectors of different
// lengths score 0 instead of being multiplied.
float cosine(const Embedding& a, const Embedding& b) { return a.size() == b.size() ? base::dot(a, b) : 0.0f; }

// at() throws on an index outside the paragraphs. The score is sent as text, so 0.5 becomes
// "0.500".
json paragraphEntry(size_t index, float score, const std::vector<std::string>& paragraphs) {
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, "%.3f", static_cast<double>(score));
  return json{{"text", paragraphs.at(index)}, {"score", formatted}, {"position", index}};
}

json readText(const std::string& text, const std::string& url, const std::string& title,
              const std::optional<std::string>& container) {
  return withPage(json{{"status", "read"}, {"text", text}, {"length", base::graphemeCount(text)}}, url, title,
                  container);
}

json rank(const std::string& text, const std::string& goal, int64_t topK, const std::string& url,
          const std::string& title, const std::optional<std::string>& container, EmbeddingEngine& engine) {
  if (!engine.ready()) return readText(text, url, title, container);
  std::vector<std::string> paragraphs = splitParagraphs(text);
  if (paragraphs.empty()) return readText(text, url, title, container);
  std::optional<Embedding> goalVector = engine.embed(goal);
  if (!goalVector) return readText(text, url, title, container);
  Embedding g = normalize(std::move(*goalVector));

  std::vector<std::optional<Embedding>> vectors = engine.embedBatch(paragraphs);
  std::vector<std::pair<size_t, float>> scores;
  // A paragraph without a vector gets no score but still counts in "total_paragraphs". The index
  // is stored with the score so that sorting does not lose the position.
  for (size_t i = 0; i < vectors.size() && i < paragraphs.size(); ++i)
    if (vectors[i]) scores.emplace_back(i, cosine(g, normalize(std::move(*vectors[i]))));
  std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  // Kept within 1 and mostRanked: 50 gives 20, while 0 or -3 gives 1. Fewer scores than that
  // simply end the loop early.
  size_t k = static_cast<size_t>(std::max<int64_t>(1, std::min(topK, mostRanked)));
  json entries = json::array();
  for (size_t n = 0; n < k && n < scores.size(); ++n)
    entries.push_back(paragraphEntry(scores[n].first, scores[n].second, paragraphs));
  json ranked{{"status", "ranked"},
              {"goal", goal},
              {"paragraphs", std::move(entries)},
              {"total_paragraphs", paragraphs.size()}};
  return withPage(std::move(ranked), url, title, container);
}

}  // namespace vexa::SafariContentRanker
