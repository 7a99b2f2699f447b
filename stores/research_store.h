#pragma once
// The research cache behind the "research" tool: findings saved with the
// embedding of their query, searched by meaning or else by words.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "stores/sqlite_store.h"

namespace vexa {

class EmbeddingEngine;

class ResearchStore : public SQLiteStore {
 public:
  // Queries are embedded by `engine`; without its vectors the store finds by words.
  explicit ResearchStore(EmbeddingEngine& engine);

  json save(const std::string& query, const std::string& content, const std::string& source,
            const std::string& tags);
  json search(const std::string& query, int64_t k);
  json semanticSearch(const std::vector<float>& queryEmbedding, int64_t k);
  json textSearch(const std::string& query, int64_t k);
  json list(int64_t k);
  // "delete" is taken by the language.
  json deleteEntry(int64_t id);

  // round(s × 1000) / 1000 in single precision, halves away from zero, held
  // as the shortest decimal that reads back as that float.
  static double roundedScore(float similarity);

 private:
  EmbeddingEngine& engine_;
};

}  // namespace vexa
