/*
 * Drives an engine through its label cache: texts embedded in one run come back from labels.db in
 * the next, rows of another version or width are passed over, and the tool table follows each
 * call. Several tests read the log to tell which path was taken, since the table alone does not
 * show whether a vector was cached or new. Database writes are queued, so a test destroys the
 * engine before it checks what reached the disk.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "embedding/embedding_engine.h"
#include "embedding/engine_test_support.h"

namespace vexa {
namespace {

using LabelCacheTest = EngineTest;
using Tools = std::vector<EmbeddingEngine::NamedText>;

// Writes labels.db as an earlier run might have left it.
void writeDatabase(const fs::path& path, int version, const std::vector<std::pair<std::string, size_t>>& rows) {
  // The number beside each label is a count of floats, which lets a test store a row of the wrong
  // width. The file must not hold a labels table yet, as the CREATE has no IF NOT EXISTS.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE labels (label TEXT PRIMARY KEY, vec BLOB NOT NULL)", nullptr, nullptr, nullptr);
  for (const auto& [label, floats] : rows) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO labels VALUES (?, ?)", -1, &insert, nullptr);
    // The constant 0.25 marks a vector as coming from this file and not from the model.
    std::vector<float> vec(floats, 0.25f);
    sqlite3_bind_text(insert, 1, label.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, vec.data(), static_cast<int>(floats * sizeof(float)), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
  }
  sqlite3_close(db);
}

size_t blobBytes(const fs::path& path, const std::string& label) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT length(vec) FROM labels WHERE label = ?", -1, &select, nullptr);
  sqlite3_bind_text(select, 1, label.c_str(), -1, SQLITE_TRANSIENT);
  // A missing label gives 0, so 0 cannot be mistaken for a stored vector.
  size_t bytes = sqlite3_step(select) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int(select, 0)) : 0;
  sqlite3_finalize(select);
  sqlite3_close(db);
  return bytes;
}

TEST_F(LabelCacheTest, PersistsAcrossEngineInstances) {
  installModel(supportModel());
  // Three tools but two distinct texts, hence scoped=3 beside uncached=2 and two persisted labels.
  const Tools tools = {{"open", "open the file"}, {"close", "close the window"}, {"also_open", "open the file"}};
  engine_->load();
  auto installed = engine_->cacheToolEmbeddings(tools);
  auto first = engine_->toolEmbeddings();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(installed, first);
  EXPECT_EQ(first["open"], first["also_open"]);
  // The batch's vector must equal the one from a single embed exactly.
  EXPECT_EQ(first["open"], *engine_->embed("open the file"));
  std::string log = logText();
  EXPECT_NE(log.find("[label-cache] Loaded 0 cached label embeddings from disk"), std::string::npos);
  // A new database has version 0, which is reset without a message.
  EXPECT_EQ(countOf(log, "Embedding space changed ("), 0u);
  EXPECT_NE(log.find("[embed-cache] cacheToolEmbeddings enter nTools=3 scoped=3"), std::string::npos);
  EXPECT_NE(log.find("cacheToolEmbeddings done nTools=3 scoped=3 uncached=2 fresh=2 totalMs="), std::string::npos);
  engine_->shutdown();
  // The log is read after the engine is gone, because the write is queued and may not have run
  // when cacheToolEmbeddings returns.
  engine_.reset();
  EXPECT_NE(logText().find("[label-cache] Persisted 2 new label embeddings in "), std::string::npos);

  // The second start reads the vectors back and embeds nothing.
  engine_ = std::make_unique<EmbeddingEngine>();
  engine_->load();
  // The cache counts texts, so two are loaded although three tools used them.
  EXPECT_EQ(engine_->labelCacheCount(), 2u);
  // The log still holds the first engine's lines, so the check is that this count does not grow.
  size_t batchesBefore = countOf(logText(), "[embed-batch] enter");
  engine_->cacheToolEmbeddings(tools);
  log = logText();
  EXPECT_NE(log.find("[label-cache] Loaded 2 cached label embeddings from disk"), std::string::npos);
  EXPECT_NE(log.find("cacheToolEmbeddings done nTools=3 scoped=3 uncached=0 fresh=0"), std::string::npos);
  EXPECT_EQ(countOf(log, "[embed-batch] enter"), batchesBefore);
  EXPECT_EQ(engine_->toolEmbeddings(), first);
}

TEST_F(LabelCacheTest, DropsAnotherEmbeddingSpaceAndSkipsShortRows) {
  installModel(supportModel());
  fs::path db = base::supportDir() / "labels.db";
  // The row has the full width, so its version, 1 against 2, is the sole reason for dropping it.
  writeDatabase(db, 1, {{"stale", 768}});
  engine_->load();
  std::string log = logText();
  EXPECT_NE(log.find("[label-cache] Embedding space changed (1→2) — cleared label cache"), std::string::npos);
  EXPECT_NE(log.find("[label-cache] Loaded 0 cached label embeddings from disk"), std::string::npos);
  engine_.reset();

  // The old file goes first, since writeDatabase creates the table anew.
  fs::remove(db);
  writeDatabase(db, 2, {{"whole", 768}, {"short", 767}});
  engine_ = std::make_unique<EmbeddingEngine>();
  engine_->load();
  EXPECT_NE(logText().find("[label-cache] Loaded 1 cached label embeddings from disk"), std::string::npos);
  EXPECT_EQ(engine_->labelCacheCount(), 1u);
  // "whole" is found in memory and "short" was skipped on load, so one of the two texts is
  // embedded.
  engine_->cacheToolEmbeddings({{"a", "whole"}, {"b", "short"}});
  EXPECT_NE(logText().find("uncached=1 fresh=1"), std::string::npos) << "the short row is embedded again";
  // A vector of 0.25 throughout proves that this one was read from the disk.
  EXPECT_EQ(engine_->toolEmbeddings()["a"], std::vector<float>(768, 0.25f));
  // Destroying the engine lets the queued insert finish before the row is measured. It still has
  // 767 * 4 = 3068 bytes, so the new vector of 3072 did not replace it.
  engine_.reset();
  EXPECT_EQ(blobBytes(db, "short"), 767u * 4) << "INSERT OR IGNORE leaves the stored row";
}

TEST_F(LabelCacheTest, TableFollowsScopeAndOrder) {
  installModel(supportModel());
  engine_->load();
  engine_->cacheToolEmbeddings({{"x", "first text"}, {"y", "second text"}});
  auto cached = engine_->toolEmbeddings();

  // An empty set is a scope that admits nothing, unlike leaving the argument out. The table is
  // emptied, yet both texts stay cached for the calls below.
  engine_->cacheToolEmbeddings({{"x", "first text"}, {"y", "second text"}}, std::set<std::string>{});
  EXPECT_TRUE(engine_->toolEmbeddings().empty());
  EXPECT_NE(logText().find("done nTools=2 scoped=0 uncached=0 fresh=0"), std::string::npos);

  // Cached texts: the later pair wins. A new text beats a cached one listed after it.
  engine_->cacheToolEmbeddings({{"n", "first text"}, {"n", "second text"}});
  EXPECT_EQ(engine_->toolEmbeddings()["n"], cached["y"]);
  engine_->cacheToolEmbeddings({{"n", "a brand new text"}, {"n", "first text"}});
  // "first text" is placed during the lookup, and the new vector is written over it after the
  // batch, though its pair comes first in the list.
  EXPECT_EQ(engine_->toolEmbeddings()["n"], *engine_->embed("a brand new text"));
}

TEST_F(LabelCacheTest, TopToolsRanksByDotProduct) {
  installModel(supportModel());
  engine_->load();
  engine_->cacheToolEmbeddings({{"open", "open the file"}, {"close", "close the window"}, {"play", "play music"}});
  auto ranked = engine_->topTools("open the file", 3);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].first, "open");
  // The query is the tool's own text, so this is the dot product of a vector with itself, which is
  // 1 at unit length.
  EXPECT_NEAR(ranked[0].second, 1.0f, 1e-5f);
  EXPECT_GE(ranked[1].second, ranked[2].second);
  EXPECT_TRUE(engine_->topTools("open the file", 0).empty());
  EXPECT_TRUE(engine_->topTools("open the file", 3, std::set<std::string>{"nope"}).empty());
  // A limit above the number of matches returns just the matches.
  EXPECT_EQ(engine_->topTools("open the file", 5, std::set<std::string>{"play"}).size(), 1u);
  engine_->clearToolEmbeddings();
  EXPECT_TRUE(engine_->topTools("open the file", 3).empty());
}

TEST_F(LabelCacheTest, WorksInMemoryWhenTheDatabaseCannotOpen) {
  installModel(supportModel());
  // A folder at the database's path keeps SQLite from opening it as a file, and the child inside
  // keeps that folder from being empty.
  fs::create_directories(base::supportDir() / "labels.db" / "in-the-way");
  engine_->load();
  EXPECT_NE(logText().find("[ERROR][label-cache] Failed to open label cache at " +
                           (base::supportDir() / "labels.db").string()),
            std::string::npos);
  engine_->cacheToolEmbeddings({{"a", "some label"}});
  EXPECT_EQ(engine_->toolEmbeddings().size(), 1u);
  // The new vector is kept in memory even though there is no database to write it to.
  EXPECT_EQ(engine_->labelCacheCount(), 1u);
}

TEST_F(LabelCacheTest, NotReadyLeavesEverythingAlone) {
  // The engine is never loaded here, so the call returns before its first log line and leaves the
  // table as it was.
  engine_->cacheToolEmbeddings({{"a", "text"}});
  EXPECT_TRUE(engine_->toolEmbeddings().empty());
  EXPECT_TRUE(engine_->topTools("text", 3).empty());
  EXPECT_EQ(logText().find("embed-cache"), std::string::npos);
  // 1 * 4 + 2 * 5 = 14: the third element has no partner and does not count.
  EXPECT_EQ(EmbeddingEngine::dot({1, 2, 3}, {4, 5}), 14.0f);
}

}  // namespace
}  // namespace vexa
