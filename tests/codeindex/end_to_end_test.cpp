// A real multi-language tree indexed through the C interface: the Python
// standard library's json package and npm's own sources as Debian installs
// them, beside small sources of the languages Debian does not ship here.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/json.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "plim/plim.h"
#include "plim/test_embedder.h"

namespace {

namespace fs = std::filesystem;
using vexa::json;

// Parses a text the C interface returned into its own JSON value, then hands the text back to
// vexa_string_free, so callers have nothing to release.
json take(char* text) {
  json out = json::parse(text);
  vexa_string_free(text);
  return out;
}

// The first candidate that is a directory, or nothing; the test then leaves that tree out instead
// of failing.
std::optional<fs::path> installed(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates)
    if (fs::is_directory(c)) return c;
  return std::nullopt;
}

TEST(CodeIndexEndToEnd, IndexesARealTreeAndAnswersSearches) {
  vexa::testing::ScopedTempHome home;
  plim::testing::ScopedStubEmbedder embedder;
  // Declared after the home and the embedder, so the index closes before either goes away, even
  // when a failed ASSERT returns early.
  std::unique_ptr<vexa_code_index, void (*)(vexa_code_index*)> index(
      vexa_code_index_open((home.path() / "code_index.bin").c_str()), vexa_code_index_close);

  fs::path root = home.path() / "tree";
  fs::create_directories(root);
  // Links gather the separate trees under one root, so a single indexing run covers them and hits
  // are named by link, as in polyglot/go/server.go.
  fs::create_directory_symlink(fs::path(vexa::testing::testDataDir()) / "polyglot", root / "polyglot");
  auto pythonJson = installed({"/usr/lib/python3.11/json", "/usr/lib/python3/json"});
  auto npm = installed({"/usr/lib/node_modules/npm/lib", "/usr/share/nodejs/npm/lib"});
  if (pythonJson) fs::create_directory_symlink(*pythonJson, root / "python-json");
  if (npm) fs::create_directory_symlink(*npm, root / "npm");

  ASSERT_EQ(vexa_code_index_folder(index.get(), root.c_str(), "tree"), 0);
  json status;
  // Indexing goes on in the background after the call returns. The waits add up to 60 s (6000
  // times 10 ms), and any state but "indexing" ends them, so a failure reaches the check below at
  // once.
  for (int i = 0; i < 6000; ++i) {
    status = take(vexa_code_index_status(index.get()));
    if (status["background_indexing"]["status"] != "indexing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(status["background_indexing"]["status"], "completed");
  // The high bound holds only with both installed trees present; the small sources alone need to
  // give just over 10 symbols.
  EXPECT_GT(status["total_symbols"].get<int>(), npm && pythonJson ? 500 : 10);

  // Symbols are expected qualified as the index spells them: Rust joins type and method with ::,
  // the other languages here with a dot, and free functions stand alone.
  struct Case {
    const char* query;
    const char* symbol;
    const char* file;
  } cases[] = {
      {"record deposit", "Ledger::record_deposit", "polyglot/rust/ledger.rs"},
      {"shuffle songs", "Playlist.shuffleSongs", "polyglot/swift/Playlist.swift"},
      {"listen and serve", "Server.ListenAndServe", "polyglot/go/server.go"},
      {"remove stock", "Inventory.removeStock", "polyglot/java/Inventory.java"},
      {"apply tax", "Invoice.apply_tax", "polyglot/ruby/invoice.rb"},
      {"compute basket price", "computeBasketPrice", "polyglot/web/checkout.ts"},
      {"welcome banner", "WelcomeBanner", "polyglot/web/Banner.tsx"},
      {"crc32 checksum", "crc32_checksum", "polyglot/c/checksum.h"},
  };
  for (const auto& c : cases) {
    json hits = take(vexa_code_search(index.get(), c.query, 3, "tree"));
    ASSERT_TRUE(hits.is_array()) << c.query << ": " << hits.dump();
    ASSERT_FALSE(hits.empty()) << c.query;
    // Three hits are requested, but the expected symbol has to rank first.
    EXPECT_EQ(hits[0]["name"], c.symbol) << c.query;
    EXPECT_EQ(hits[0]["file"], c.file) << c.query;
    EXPECT_EQ(hits[0]["project_path"], root.string()) << c.query;
  }
  if (pythonJson) {
    json hits = take(vexa_code_search(index.get(), "json decoder raw decode", 5, nullptr));
    bool found = false;
    // Unlike the cases above, this match may stand anywhere among the five hits.
    for (const auto& h : hits) found = found || h["name"] == "JSONDecoder.raw_decode";
    EXPECT_TRUE(found) << hits.dump();
  }
}

}  // namespace
