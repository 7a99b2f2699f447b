/*
 * Checks ResearchStore with two kinds of engine: one never loaded, which forces the word search,
 * and a fake one whose vectors are set per text, which makes similarities predictable. The answers
 * are compared as JSON, and the stored embedding is also read back as raw bytes. The engine has to
 * outlive the store, which keeps a reference to it, so it sits in the fixture or is declared
 * before the store.
 */
#include "stores/research_store.h"

#include "stores/store_test_support.h"
#include "stores/stored_embedding.h"

namespace vexa {
namespace {

using testing::LogCapture;
using testing::FakeEmbedder;
using testing::ScopedTempHome;

class ResearchStoreTest : public ::testing::Test {
 protected:
  // Reads the column directly, since no answer of the store includes it. A null column and a
  // missing row both give the text "NULL". The bytes are copied before the statement is finalized,
  // because SQLite's pointer is not valid after that.
  std::string blobOf(ResearchStore& store, int64_t id) {
    return store.withLock([&](sqlite3* db) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT embedding FROM research WHERE id = ?", -1, &stmt, nullptr);
      sqlite3_bind_int64(stmt, 1, id);
      std::string bytes;
      if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
        bytes.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
      else
        bytes = "NULL";
      sqlite3_finalize(stmt);
      return bytes;
    });
  }

  ScopedTempHome home;
  EmbeddingEngine unloaded;  // never loaded: no vectors
};

TEST_F(ResearchStoreTest, WithoutEmbeddingsEntriesAreFoundByWords) {
  LogCapture log;
  ResearchStore store{unloaded};
  // The letter changes exactly where the log should cut the query. The newline in the expected log
  // text shows that nothing follows the sixtieth character.
  const std::string longQuery = std::string(60, 'q') + std::string(140, 'z');
  EXPECT_EQ(store.save("rust async runtimes", "tokio and smol", "https://blog.example", "rust,async"),
            (json{{"status", "saved"}, {"id", 1}}));
  EXPECT_EQ(store.save(longQuery, "long", "unknown", "")["id"], 2);
  // An engine without vectors leaves a null embedding, not an empty one.
  EXPECT_EQ(blobOf(store, 1), "NULL");
  EXPECT_NE(log.text().find("[research-store] Saved research 2: " + std::string(60, 'q') + "\n"), std::string::npos);

  // The case differs from the stored text, and LIKE ignores it for ASCII letters.
  json found = store.search("ASYNC", 5);
  ASSERT_EQ(found["count"], 1);
  EXPECT_EQ(found["method"], "text");
  json hit = found["results"][0];
  ASSERT_TRUE(hit.contains("created_at"));
  hit.erase("created_at");
  EXPECT_EQ(hit, json::parse(R"({"id": 1, "query": "rust async runtimes", "content": "tokio and smol",
    "source": "https://blog.example", "tags": "rust,async"})"));

  // Wildcards in the words pass through to the match.
  EXPECT_EQ(store.search("rust_async", 5)["count"], 1);
  // The pattern matches both entries, so the count of 1 comes from the limit.
  EXPECT_EQ(store.search("%", 1)["count"], 1);
  EXPECT_EQ(store.search("rust", 0), (json{{"results", json::array()}, {"count", 0}, {"method", "text"}}));

  json listed = store.list(10);
  ASSERT_EQ(listed["count"], 2);
  json second;
  // A listing leaves out the content, which a search includes. Entry 2 was saved with empty tags,
  // so it has no "tags" key either.
  for (json& entry : listed["entries"]) {
    EXPECT_FALSE(entry.contains("content"));
    entry.erase("created_at");
    if (entry["id"] == 2) second = entry;
  }
  EXPECT_EQ(second, json::parse(R"({"id": 2, "query": ")" + longQuery + R"(", "source": "unknown"})"));
  EXPECT_EQ(store.list(0), (json{{"entries", json::array()}, {"count", 0}}));
  EXPECT_EQ(store.list(-5)["count"], 0);
}

TEST_F(ResearchStoreTest, SemanticHitsAreRankedByExactSimilarityAboveTheFloor) {
  FakeEmbedder embedder;
  embedder.set("query", FakeEmbedder::axis());
  struct Entry {
    const char* query;
    float similarity;
  };
  // Saved out of rank order, so the results have to be sorted to pass. The first entry lies
  // exactly on the floor and must not appear.
  const std::vector<Entry> entries = {
      {"below floor", 0.3f}, {"rounds down", 0.71249f}, {"rounds up", 0.7125f},
      {"close second", 0.7124f}, {"best", 0.95f},
  };
  ResearchStore store{embedder.engine()};
  for (const Entry& e : entries) {
    embedder.set(e.query, FakeEmbedder::at(e.similarity));
    store.save(e.query, std::string("about ") + e.query, "s", "");
  }
  json found = store.search("query", 10);
  EXPECT_EQ(found["method"], "semantic");
  std::vector<std::pair<std::string, double>> ranked;
  for (const json& hit : found["results"]) {
    EXPECT_EQ(hit["content"], "about " + hit["query"].get<std::string>());
    EXPECT_FALSE(hit.contains("tags"));
    ranked.emplace_back(hit["query"], hit["score"]);
  }
  // The last two share the score 0.712 but are ranked by 0.71249 against 0.7124. They were saved
  // in that order as well.
  EXPECT_EQ(ranked, (std::vector<std::pair<std::string, double>>{
                        {"best", 0.95}, {"rounds up", 0.713}, {"rounds down", 0.712}, {"close second", 0.712}}));
  // The score must print as the short decimal, without the extra digits of a float widened to
  // double.
  EXPECT_EQ(json(found["results"][1]["score"]).dump(), "0.713");
  EXPECT_EQ(store.search("query", 2)["count"], 2);

  // A best similarity at the floor falls back to words, even to no hit at all.
  embedder.set("floor only", {0.3f, 0.0f, 0.0f, 0.0f});
  // None of the saved texts contains these words, so the word search comes back empty too.
  EXPECT_EQ(store.search("floor only", 5), (json{{"results", json::array()}, {"count", 0}, {"method", "text"}}));
}

TEST_F(ResearchStoreTest, EmbeddingsAreStoredAsLittleEndianFloats) {
  FakeEmbedder embedder;
  embedder.set("short", {1.0f, -2.0f});
  embedder.set("long query", {0.5f, 0.5f, 0.5f, 0.5f, 9.0f});
  ResearchStore store{embedder.engine()};
  store.save("short", "c", "s", "");
  // Four bytes per float, lowest byte first: 1.0 and then -2.0. The length is given because the
  // text contains zero bytes, which would otherwise end it.
  EXPECT_EQ(blobOf(store, 1), std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0", 8));

  // Vectors of different lengths compare over the shorter one.
  EXPECT_FLOAT_EQ(stored_embedding::similarity({0.5f, 0.5f, 0.5f, 0.5f, 9.0f}, {1.0f, -2.0f}), -0.5f);
  // Six bytes hold one whole float, and the two left over are ignored.
  EXPECT_EQ(stored_embedding::decode(std::string("\x00\x00\x80\x3f\x01\x02", 6)), (std::vector<float>{1.0f}));
  embedder.set("query", {0.5f, 0.5f, 0.5f, 0.5f, 9.0f});
  store.save("long query", "c", "s", "");
  // Against "short" the similarity is -0.5, below the floor, so only the long entry can be a
  // semantic hit.
  json found = store.search("query", 5);
  ASSERT_EQ(found["method"], "semantic");
  EXPECT_EQ(found["results"][0]["query"], "long query");
}

TEST_F(ResearchStoreTest, DeletingByIdReportsWhetherARowWent) {
  ResearchStore store{unloaded};
  int64_t id = store.save("q", "c", "s", "t")["id"];
  // The table holds a single row, so the next id up cannot exist and the entry must survive this
  // call.
  EXPECT_EQ(store.deleteEntry(id + 1), (json{{"error", "not found"}}));
  EXPECT_EQ(store.deleteEntry(id), (json{{"status", "deleted"}, {"id", id}}));
  EXPECT_EQ(store.deleteEntry(id), (json{{"error", "not found"}}));
}

}  // namespace
}  // namespace vexa
