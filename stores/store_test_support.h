#pragma once
// For the stores' tests: a private home, a second connection to a store's
// file for setting what the program never writes itself (timestamps), the
// log captured to a file, and a deterministic embedder.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "embedding/embedding_engine.h"

namespace vexa::testing {

// Runs SQL on a store's file through a connection of its own, as another
// process would.
inline void execOn(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The first column of the first row as text ("" when there is none).
inline std::string queryText(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    if (const unsigned char* text = sqlite3_column_text(stmt, 0)) value = reinterpret_cast<const char*>(text);
  sqlite3_finalize(stmt);
  return value;
}

// An embedding engine, ready from the start, over an embedder whose known
// texts map to fixed vectors; others fail to embed.
class FakeEmbedder {
 public:
  FakeEmbedder() = default;
  FakeEmbedder(const FakeEmbedder&) = delete;
  FakeEmbedder& operator=(const FakeEmbedder&) = delete;

  EmbeddingEngine& engine() { return engine_; }
  // What the engine embeds with, for an engine made elsewhere.
  EmbeddingEngine::Embedder embedder() {
    return [this](const std::string& text) { return lookup(text); };
  }
  void set(const std::string& text, Embedding vector) { vectors_[text] = std::move(vector); }
  int calls() const { return calls_; }

  // A unit vector whose dot product with axis() is exactly s.
  static Embedding at(float s) { return {s, std::sqrt(1.0f - s * s), 0.0f, 0.0f}; }
  static Embedding axis() { return {1.0f, 0.0f, 0.0f, 0.0f}; }

 private:
  std::map<std::string, Embedding> vectors_;
  int calls_ = 0;
  // Last, so that it is gone before what its embedder reads.
  EmbeddingEngine engine_{embedder()};

  std::optional<Embedding> lookup(const std::string& text) {
    auto it = vectors_.find(text);
    // The engine may hand over only the beginning of a long text.
    if (it == vectors_.end())
      it = std::find_if(vectors_.begin(), vectors_.end(),
                        [&](const auto& entry) { return !text.empty() && entry.first.starts_with(text); });
    if (it == vectors_.end()) return std::nullopt;
    ++calls_;
    return it->second;
  }
};

}  // namespace vexa::testing
