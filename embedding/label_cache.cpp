// The label-embedding cache of the engine: every distinct label text is
// embedded once, kept in memory for the run and in "labels.db" across runs,
// and the tool table is filled from it.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/vector_math.h"
#include "embedding/embedding_engine.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

// Vectors of another embedding space are dropped when this changes.
constexpr int kLabelSpaceVersion = 2;

// A steady clock is unaffected by changes to the system time. Fractions are cut off, so 1.9 ms is
// reported as 1.
long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Returns 0 both for a new database, whose user_version SQLite starts at 0, and when the query
// fails. Finalizing a null statement is harmless, so both paths share the cleanup.
int userVersion(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int version = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    version = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return version;
}

}  // namespace

float EmbeddingEngine::dot(const std::vector<float>& a, const std::vector<float>& b) { return base::dot(a, b); }

// Sets labelDb_ once the database opens; if that fails it stays unset, and persistLabels then
// returns at once. The cache is filled here without queue_.sync, so the caller must see to it that
// nothing else uses it meanwhile.
void EmbeddingEngine::openLabelCache() {
  // 1–2. The database in the support folder; without it the cache lives in memory.
  std::string path = (base::supportDir() / "labels.db").string();
  sqlite3* db = nullptr;
  // Comes before the open, because SQLITE_OPEN_CREATE would otherwise create the file with
  // SQLite's own default permissions.
  base::createPrivateFile(path);
  // NOMUTEX leaves the connection without its own lock, so two threads must not use it at once.
  // NOFOLLOW refuses a path that is a symbolic link.
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; closing
    // null does nothing.
    sqlite3_close(db);
    Log::error("label-cache", "Failed to open label cache at " + path);
    return;
  }
  labelDb_ = db;

  // 3–6. Write-ahead log, the embedding-space version, the table.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  int old = userVersion(db);
  if (old != kLabelSpaceVersion) {
    // A new database reports 0 and passes through here too, where the drop finds nothing. The
    // version is written after the drop: if the process ends between the two, the old number
    // remains and the next start drops the table again.
    sqlite3_exec(db, "DROP TABLE IF EXISTS labels", nullptr, nullptr, nullptr);
    sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(kLabelSpaceVersion)).c_str(), nullptr, nullptr,
                 nullptr);
    // Version 0 means there was no earlier space to speak of, so a first start is not logged as a
    // change.
    if (old != 0)
      Log::info("label-cache", "Embedding space changed (" + std::to_string(old) + "→" +
                                   std::to_string(kLabelSpaceVersion) + ") — cleared label cache");
  }
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS labels (\n    label TEXT PRIMARY KEY,\n    vec BLOB NOT NULL\n)",
               nullptr, nullptr, nullptr);

  // 7–8. Every row of the right width into memory.
  sqlite3_stmt* select = nullptr;
  // If the table cannot be read, the cache starts empty but labelDb_ stays set, so later labels
  // are still offered to the disk.
  if (sqlite3_prepare_v2(db, "SELECT label, vec FROM labels", -1, &select, nullptr) != SQLITE_OK) {
    sqlite3_finalize(select);
    return;
  }
  int count = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    const auto* label = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    const void* blob = sqlite3_column_blob(select, 1);
    int bytes = sqlite3_column_bytes(select, 1);
    // A vector of 768 floats takes 3072 bytes; a row with 767 has 3068 and is skipped. It stays in
    // the table, but its label counts as missing in memory.
    if (!label || !blob || bytes != dims * static_cast<int>(sizeof(float))) continue;
    Embedding vector(dims);
    // SQLite's pointers hold only until the next step, so the values are copied out before the
    // loop goes on.
    std::memcpy(vector.data(), blob, static_cast<size_t>(bytes));
    labelCache_[label] = std::move(vector);
    ++count;
  }
  sqlite3_finalize(select);
  Log::info("label-cache", "Loaded " + std::to_string(count) + " cached label embeddings from disk");
}

// Clearing the pointer makes a second call harmless. Lists still waiting on queue_ after this are
// not written, since persistLabels checks the same pointer.
void EmbeddingEngine::closeLabelCache() {
  if (!labelDb_) return;
  sqlite3_close(labelDb_);
  labelDb_ = nullptr;
}

// cacheToolEmbeddings posts this to queue_ with a captured this, so the queued work must end
// before the engine is destroyed. A label already in the table keeps its stored vector, because
// the insert ignores duplicates.
void EmbeddingEngine::persistLabels(const std::vector<std::pair<std::string, Embedding>>& labels) {
  if (!labelDb_) return;
  auto started = Clock::now();
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(labelDb_, "INSERT OR IGNORE INTO labels (label, vec) VALUES (?, ?)", -1, &insert, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(insert);
    return;
  }
  // One transaction for the list: each insert committing alone costs a sync apiece.
  sqlite3_exec(labelDb_, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& [label, vector] : labels) {
    // A statement that has been stepped must be reset before new values can be bound. On the first
    // turn the reset does nothing.
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, vector.data(), static_cast<int>(vector.size() * sizeof(float)), SQLITE_TRANSIENT);
    sqlite3_step(insert);
  }
  sqlite3_exec(labelDb_, "COMMIT", nullptr, nullptr, nullptr);
  // The count is the length of the list, so labels whose insert was ignored are included.
  Log::info("label-cache", "Persisted " + std::to_string(labels.size()) + " new label embeddings in " +
                               std::to_string(millisSince(started)) + "ms");
  sqlite3_finalize(insert);
}

// The cache is keyed by text and the table by name, so two tools with one text share an embedding.
// The result replaces the table and does not add to it; a tool whose text could not be embedded is
// absent from both table and result. If the engine is not ready, the result is empty and the old
// table stays.
std::map<std::string, Embedding> EmbeddingEngine::cacheToolEmbeddings(
    const std::vector<NamedText>& tools, const std::optional<std::set<std::string>>& scope) {
  // 1–3. Only a ready engine fills the table; the working list honours scope.
  if (!ready_) return {};
  auto started = Clock::now();
  std::vector<NamedText> working;
  // No scope lets all tools through, while an empty set lets none through and so empties the
  // table.
  for (const auto& tool : tools)
    if (!scope || scope->count(tool.first)) working.push_back(tool);
  std::string counts = "nTools=" + std::to_string(tools.size()) + " scoped=" + std::to_string(working.size());
  Log::info("embed-cache", "cacheToolEmbeddings enter " + counts);

  // 4. Cached vectors now; each missing text once, in order of first appearance.
  std::map<std::string, Embedding> found;
  std::vector<NamedText> missing;
  std::vector<std::string> toEmbed;
  // The queue is held just for the lookups. The batch below runs outside this block, so other work
  // on the cache need not wait for the model.
  queue_.sync([&] {
    for (const auto& [name, text] : working) {
      if (auto hit = labelCache_.find(text); hit != labelCache_.end()) {
        // Assignment overwrites, so of two cached pairs with the same name the later one wins.
        found[name] = hit->second;
        continue;
      }
      missing.push_back({name, text});
      if (std::find(toEmbed.begin(), toEmbed.end(), text) == toEmbed.end()) toEmbed.push_back(text);
    }
  });

  // 5. One batch for the missing texts; fresh vectors win over cached ones.
  std::map<std::string, Embedding> fresh;
  std::vector<std::pair<std::string, Embedding>> freshList;
  if (!toEmbed.empty()) {
    // vectors[i] belongs to toEmbed[i], so the batch must return an entry for each text in the
    // same order. An empty entry marks a failed text, which stays out of the cache and can be
    // tried again by a later call.
    auto vectors = embedBatch(toEmbed);
    for (size_t i = 0; i < toEmbed.size(); ++i)
      if (vectors[i]) {
        fresh[toEmbed[i]] = *vectors[i];
        freshList.emplace_back(toEmbed[i], *vectors[i]);
      }
    queue_.sync([&] {
      for (const auto& [text, vector] : fresh) labelCache_[text] = vector;
    });
    // Runs after the cached hits are in place. For {n, new text} followed by {n, cached text}, n
    // first gets the cached vector and then the new one written over it.
    for (const auto& [name, text] : missing)
      if (auto it = fresh.find(text); it != fresh.end()) found[name] = it->second;
  }

  // 6–7. The table becomes this call's vectors.
  queue_.sync([&] { toolEmbeddings_ = found; });
  // uncached counts distinct texts, not tools: three tools sharing two missing texts log
  // uncached=2.
  Log::info("embed-cache", "cacheToolEmbeddings done " + counts + " uncached=" + std::to_string(toEmbed.size()) +
                               " fresh=" + std::to_string(freshList.size()) +
                               " totalMs=" + std::to_string(millisSince(started)));

  // 8. Written to disk later, off the caller's path.
  if (!freshList.empty()) queue_.post([this, freshList = std::move(freshList)] { persistLabels(freshList); });
  return found;
}

// Returns a copy taken on the queue, so a later call that replaces the table does not affect the
// caller's map.
std::map<std::string, Embedding> EmbeddingEngine::toolEmbeddings() {
  return queue_.sync([&] { return toolEmbeddings_; });
}

// Just the table is emptied; labelCache_ keeps its vectors, so filling the table again need not
// embed the same texts.
void EmbeddingEngine::clearToolEmbeddings() {
  queue_.sync([&] { toolEmbeddings_.clear(); });
}

size_t EmbeddingEngine::labelCacheCount() {
  return queue_.sync([&] { return labelCache_.size(); });
}

// Scores a copy of the table, so the queue is not held while ranking. If the query cannot be
// embedded, the result is empty, the same as when nothing matches.
std::vector<std::pair<std::string, float>> EmbeddingEngine::topTools(const std::string& query, int limit,
                                                                     const std::optional<std::set<std::string>>& within) {
  auto queryVector = embed(query);
  if (!queryVector) return {};
  auto table = toolEmbeddings();
  std::vector<std::pair<std::string, float>> scored;
  // The filter comes before the cut, so limit counts permitted tools alone.
  for (const auto& [name, vector] : table)
    if (!within || within->count(name)) scored.emplace_back(name, dot(*queryVector, vector));
  // std::sort is not stable, so tools with equal scores may come in either order.
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Without this, a limit of -1 would turn into a huge size_t below and keep the whole list.
  if (limit < 0) limit = 0;
  if (scored.size() > static_cast<size_t>(limit)) scored.resize(static_cast<size_t>(limit));
  return scored;
}

}  // namespace vexa
