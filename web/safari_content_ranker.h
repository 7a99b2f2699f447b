#pragma once
// A Safari page's text turned into the few paragraphs closest to what the
// caller wants from it, by sentence embeddings; when the embeddings cannot
// be used, the page text comes back as read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "embedding/embedding_engine.h"

namespace vexa::SafariContentRanker {

inline constexpr size_t maxParagraphChars = 800;
inline constexpr size_t minParagraphChars = 40;
inline constexpr size_t maxParagraphs = 80;
inline constexpr int64_t mostRanked = 20;

// {"status": "ranked", "goal", "paragraphs" (best first), "total_paragraphs",
// "url", "title", "source": "safari", "container" when given}, or the read
// result when the engine is not ready, no paragraph is long enough or the
// goal gives no vector.
json rank(const std::string& text, const std::string& goal, int64_t topK, const std::string& url,
          const std::string& title, const std::optional<std::string>& container,
          EmbeddingEngine& engine);
// {"status": "read", "text", "length" (characters), "url", "title",
// "source": "safari", "container" when given}.
json readText(const std::string& text, const std::string& url, const std::string& title,
              const std::optional<std::string>& container);
// Lines joined into paragraphs while they stay under maxParagraphChars; the
// short ones dropped, the first maxParagraphs kept.
std::vector<std::string> splitParagraphs(std::string_view text);
Embedding normalize(Embedding vector);
// The dot product of vectors of one length, else 0.
float cosine(const Embedding& a, const Embedding& b);
// {"text", "score" ("%.3f"), "position"}.
json paragraphEntry(size_t index, float score, const std::vector<std::string>& paragraphs);

}  // namespace vexa::SafariContentRanker
