/*
 * Saves findings with an embedding of their query and finds them again by similarity or by words.
 * save and search ask the engine for a vector first, outside the lock. search tries the semantic
 * path and turns to LIKE matching when there is no vector or no hit above the floor, and its
 * "method" field says which path answered. The semantic path reads every row that has an embedding
 * and ranks in memory, so its cost grows with the table.
 */
#include "stores/research_store.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "embedding/embedding_engine.h"
#include "stores/sqlite_db.h"
#include "stores/stored_embedding.h"

namespace vexa {
namespace {

// The floor itself does not count as a hit: a similarity has to be greater than this.
constexpr float kMinimumSimilarity = 0.3f;

// Negative limits mean "no limit" to the engine; callers pass what clients send.
int32_t rowLimit(int64_t k) { return sqlite::clampToInt32(std::max<int64_t>(k, 0)); }

// Columns id, query, then source, tags, created_at at the given positions.
json entryFields(const sqlite::Statement& row, int source, int tags, int created) {
  json entry = {{"id", row.int64(0)}, {"query", row.text(1)}};
  if (auto s = row.optionalText(source)) entry["source"] = *s;
  // Tags default to an empty text in the table, so both null and empty leave the key out.
  if (auto t = row.optionalText(tags); t && !t->empty()) entry["tags"] = *t;
  if (auto c = row.optionalText(created)) entry["created_at"] = *c;
  return entry;
}

}  // namespace

ResearchStore::ResearchStore(EmbeddingEngine& engine)
    : SQLiteStore(databasePath("research.db"), "research-store"), engine_(engine) {
  runSetup({R"(CREATE TABLE IF NOT EXISTS research (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    query TEXT NOT NULL,
    content TEXT NOT NULL,
    source TEXT DEFAULT 'unknown',
    tags TEXT DEFAULT '',
    embedding BLOB,
    created_at TEXT DEFAULT (datetime('now'))
))",
            "CREATE INDEX IF NOT EXISTS idx_research_query ON research(query)",
            "CREATE INDEX IF NOT EXISTS idx_research_tags ON research(tags)"});
}

double ResearchStore::roundedScore(float similarity) {
  // For example 0.7125 becomes 712.5, rounds to 713 and comes out as 0.713, while 0.7124 gives
  // 712.4 and so 0.712.
  return base::readableNumber(std::round(similarity * 1000.0f) / 1000.0f);
}

json ResearchStore::save(const std::string& query, const std::string& content, const std::string& source,
                         const std::string& tags) {
  // Embedded before the lock, so a slow model run holds up no other caller.
  std::optional<std::string> blob;
  // Only the query is embedded, not the content. Without a vector the blob stays unset and is
  // stored as NULL; the entry is still saved, but only the text search can find it.
  if (auto embedding = engine_.embed(query)) blob = stored_embedding::encode(*embedding);

  return withLock([&](sqlite3* db) -> json {
    auto insert = sqlite::Statement::prepare(
        db, "INSERT INTO research (query, content, source, tags, embedding) VALUES (?, ?, ?, ?, ?)");
    if (!insert) return {{"error", "db error"}};
    insert->bind(1, query).bind(2, content).bind(3, source).bind(4, tags).bindBlob(5, blob);
    if (insert->step() != SQLITE_DONE) return {{"error", "insert failed"}};
    const int64_t id = sqlite::lastInsertRowId(db);
    Log::info(label(), "Saved research " + std::to_string(id) + ": " + base::graphemePrefix(query, 60));
    return {{"status", "saved"}, {"id", id}};
  });
}

json ResearchStore::search(const std::string& query, int64_t k) {
  if (auto embedding = engine_.embed(query)) {
    json hits = semanticSearch(*embedding, k);
    // No hits is not a final answer here: the word search below gets its turn. With k at 0 or less
    // both paths return nothing, and the method reads "text".
    if (!hits.empty()) return {{"results", hits}, {"count", hits.size()}, {"method", "semantic"}};
  }
  json hits = textSearch(query, k);
  return {{"results", hits}, {"count", hits.size()}, {"method", "text"}};
}

json ResearchStore::semanticSearch(const std::vector<float>& queryEmbedding, int64_t k) {
  std::vector<std::pair<float, json>> scored;
  withLock([&](sqlite3* db) {
    auto query = sqlite::Statement::prepare(
        db, "SELECT id, query, content, source, tags, embedding, created_at FROM research WHERE embedding IS NOT NULL");
    // Leaves the list empty, which search treats like any other lack of semantic hits.
    if (!query) return;
    while (query->stepRow()) {
      std::string blob = query->blob(5);
      if (blob.empty()) continue;
      float s = stored_embedding::similarity(queryEmbedding, stored_embedding::decode(blob));
      // Written as a negated comparison so that a NaN similarity is dropped as well.
      if (!(s > kMinimumSimilarity)) continue;
      json hit = entryFields(*query, 3, 4, 6);
      hit["content"] = query->text(2);
      hit["score"] = roundedScore(s);
      // Every hit above the floor is kept until the sort, since the best one may be the last row
      // read.
      scored.emplace_back(s, std::move(hit));
    }
  });
  // Sorts on the raw similarity, not the rounded score, so 0.71249 comes before 0.7124 although
  // both show 0.712. Equal values keep the order in which they were read.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json hits = json::array();
  // rowLimit is at least 0, so the cast cannot turn a negative k into a huge count.
  for (size_t i = 0; i < scored.size() && i < static_cast<size_t>(rowLimit(k)); ++i)
    hits.push_back(std::move(scored[i].second));
  return hits;
}

json ResearchStore::textSearch(const std::string& query, int64_t k) {
  return withLock([&](sqlite3* db) {
    json hits = json::array();
    auto search = sqlite::Statement::prepare(
        db,
        "SELECT id, query, content, source, tags, created_at FROM research WHERE query LIKE ? OR content LIKE ? "
        "ORDER BY created_at DESC LIMIT ?");
    if (!search) return hits;
    // Signs such as % and _ in the query keep their LIKE meaning. An empty query gives "%%", which
    // matches every row.
    const std::string pattern = "%" + query + "%";
    search->bind(1, pattern).bind(2, pattern).bindInt32(3, rowLimit(k));
    while (search->stepRow()) {
      json hit = entryFields(*search, 3, 4, 5);
      hit["content"] = search->text(2);
      hits.push_back(std::move(hit));
    }
    return hits;
  });
}

json ResearchStore::list(int64_t k) {
  return withLock([&](sqlite3* db) -> json {
    auto query = sqlite::Statement::prepare(
        db, "SELECT id, query, source, tags, created_at FROM research ORDER BY created_at DESC LIMIT ?");
    // Reported as an error, unlike in textSearch, where a failed statement looks the same as no
    // hits.
    if (!query) return {{"error", "db error"}};
    query->bindInt32(1, rowLimit(k));
    json entries = json::array();
    while (query->stepRow()) entries.push_back(entryFields(*query, 2, 3, 4));
    return {{"entries", entries}, {"count", entries.size()}};
  });
}

json ResearchStore::deleteEntry(int64_t id) {
  return deleteRow("DELETE FROM research WHERE id = ?", id);
}

}  // namespace vexa
