/*
 * Exercises the bridge from its pure parts, messages and hit decoding, up to whole indexing runs
 * through the library. CodeIndex::shared() is one object for the process, so the tests that index
 * set up a temporary home to get an index file of their own. Indexing runs in the background:
 * those tests start it, poll the status until it leaves "indexing", and only then look at results.
 * Two of them use a stub embedder, and the last loads a small model to compare stored vectors with
 * freshly computed ones.
 */
#include "embedding/code_index_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "base/test_paths.h"
#include "base/test_support.h"
#include "embedding/embed_callbacks.h"
#include "plim/index_file.h"
#include "plim/plim.h"
#include "plim/test_embedder.h"

namespace vexa {
namespace {

TEST(CodeIndexBridge, MessagesFollowTheResultCode) {
  EXPECT_EQ(CodeIndex::indexMessage(0, "/src/my app", "My App"),
            "Indexing My App at /src/my app — poll status to see progress");
  EXPECT_EQ(CodeIndex::indexMessage(-1, "/x", "p"),
            "Failed to start indexing — check that the embedding model is loaded and the path is "
            "a directory");
  EXPECT_EQ(CodeIndex::indexMessage(-2, "/x", "p"),
            "Another indexing job is already running — wait for it to complete");
  // 3 stands in for any code outside 0, -1 and -2, which falls to the default branch.
  EXPECT_EQ(CodeIndex::indexMessage(3, "/x", "p"), "Unexpected result code: 3");
}

TEST(CodeIndexBridge, DecodesHitsStrictly) {
  json full = json::parse(
      R"j({"name":"f","file":"a.py","line":3,"project":"p","project_path":"/p","doc":"","body":"def f()","score":0.5,"extra":1})j");
  auto hit = CodeSearchResult::fromJson(full);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->line, 3);
  EXPECT_EQ(hit->body, "def f()");
  EXPECT_EQ(hit->score, 0.5f);
  // toJson() writes only the struct's own fields, so unknown keys are accepted on input but do not
  // survive a round trip.
  EXPECT_FALSE(hit->toJson().contains("extra"));

  // Each case makes one change to a fresh copy of the full hit, so a refusal can only come from
  // that change.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool decodes;
    bool hasBody;
  } cases[] = {
      {"no body", [](json& j) { j.erase("body"); }, true, false},
      {"null body", [](json& j) { j["body"] = nullptr; }, true, false},
      {"no doc", [](json& j) { j.erase("doc"); }, false, false},
      {"line as text", [](json& j) { j["line"] = "3"; }, false, false},
      {"name as number", [](json& j) { j["name"] = 1; }, false, false},
      {"no score", [](json& j) { j.erase("score"); }, false, false},
  };
  for (const auto& c : cases) {
    json j = full;
    c.change(j);
    auto decoded = CodeSearchResult::fromJson(j);
    ASSERT_EQ(decoded.has_value(), c.decodes) << c.name;
    if (decoded) {
      // An absent body must stay absent in both directions: the null case comes back without the
      // key, not with a null.
      EXPECT_EQ(decoded->body.has_value(), c.hasBody) << c.name;
      EXPECT_EQ(decoded->toJson().contains("body"), c.hasBody) << c.name;
    }
  }
}

TEST(CodeIndexBridge, PassesCallsThroughTheLibrary) {
  testing::ScopedTempHome home;
  plim::testing::ScopedStubEmbedder embedder;

  // Status must be an object even before anything is indexed, since it is dereferenced without a
  // check.
  json status = *CodeIndex::shared().status();
  EXPECT_EQ(status["status"], "not indexed");
  EXPECT_EQ(status["total_symbols"], 0);
  // The library answers an error object; the bridge has no hits to give.
  EXPECT_FALSE(CodeIndex::shared().search("anything", 10, std::nullopt));

  auto [code, message] = CodeIndex::shared().indexFolder((home.path() / "nowhere").string(), "p");
  EXPECT_EQ(code, -1);
  // The message for -1 uses neither path nor project, so empty arguments give the same text.
  EXPECT_EQ(message, CodeIndex::indexMessage(-1, "", ""));

  auto folder = home.path() / "src";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "m.py") << "def measure():\n    pass\n\ndef measure_twice():\n    pass\n";
  // Zero means only that the job has started. The loop below sleeps at most 2000 times 5 ms, about
  // 10 seconds, so a stuck job ends in failed expectations and not in a hang.
  EXPECT_EQ(CodeIndex::shared().indexFolder(folder.string(), "p").first, 0);
  for (int i = 0; i < 2000 && (*CodeIndex::shared().status())["background_indexing"]["status"] ==
                                  "indexing";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Limits beyond 32 bits are clamped, not wrapped round to 1.
  auto hits = CodeIndex::shared().search("measure", (int64_t(1) << 32) + 1, std::string("p"));
  // The limit passed above is 4294967297, whose low 32 bits are 1; wrapping would return one hit
  // where two are expected.
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  // Both functions match the query, and the exact name has to come ahead of measure_twice.
  EXPECT_EQ((*hits)[0].name, "measure");
  EXPECT_EQ((*hits)[0].project_path, folder.string());
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/Vexa/code_index.bin"));
}

TEST(CodeIndexBridge, EachSupportFolderHasItsOwnIndex) {
  // Declared outside both homes, so the same stub serves the two indexes and outlives them.
  plim::testing::ScopedStubEmbedder embedder;
  auto indexIn = [](const testing::ScopedTempHome& home, const char* project) {
    auto folder = home.path() / "src";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "m.py") << "def measure():\n    pass\n";
    EXPECT_EQ(CodeIndex::shared().indexFolder(folder.string(), project).first, 0);
    for (int i = 0; i < 2000 && (*CodeIndex::shared().status())["background_indexing"]["status"] ==
                                    "indexing";
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  {
    // When this home goes out of scope the support path changes, and the next call through the
    // bridge opens a new handle in place of the first.
    testing::ScopedTempHome first;
    indexIn(first, "first");
    EXPECT_EQ((*CodeIndex::shared().status())["projects"][0]["project"], "first");
  }
  testing::ScopedTempHome second;
  // The whole object is compared, so any symbol, project or job state carried over from the first
  // folder would show.
  EXPECT_EQ(*CodeIndex::shared().status(),
            json::parse(R"({"background_indexing":{"status":"idle"},"status":"not indexed","total_symbols":0})"));
  indexIn(second, "second");
  // A handle still on the first folder's index would list two projects here.
  EXPECT_EQ((*CodeIndex::shared().status())["projects"].size(), 1u);
}

// The index job embeds on several threads at once, each pass on its own
// thread; with the real model, every stored vector must still be the one
// the embedder gives for that symbol's text alone, to the bit.
TEST(CodeIndexBridge, IndexedVectorsAreTheModelsOwnToTheBit) {
  testing::ScopedTempHome home;
  // The library calls back into this table, so it has to be registered before vexa_embed_init
  // below.
  registerForwardPass();
  // A copy: the embedder keeps its tokenizer's compact form beside the model.
  std::filesystem::copy(vexa::testing::testDataDir() + "/tiny_model", home.path() / "model",
                        std::filesystem::copy_options::recursive);
  ASSERT_TRUE(vexa_embed_init((home.path() / "model").c_str()));
  auto folder = home.path() / "src";
  std::filesystem::create_directories(folder);
  std::ofstream source(folder / "shapes.py");
  for (int i = 0; i < 40; ++i) {
    source << "def shape_" << i << "(width, height):\n    \"\"\"";
    // The docstring grows from one sentence at i = 0 to seven at i = 6, then starts again at one
    // for i = 7, so the job embeds texts of differing lengths.
    for (int w = 0; w <= i % 7; ++w) source << "Measures the area of a shape " << w << ". ";
    source << "\"\"\"\n    return width * height\n\n";
  }
  // Closing flushes the file; the indexer could otherwise read a truncated source and find fewer
  // than 40 functions.
  source.close();
  ASSERT_EQ(CodeIndex::shared().indexFolder(folder.string(), "shapes").first, 0);
  // Real passes are slower than the stub, so this wait allows 60000 sleeps of 5 ms, about 300
  // seconds.
  for (int i = 0; i < 60000 && (*CodeIndex::shared().status())["background_indexing"]["status"] == "indexing"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto index = plim::plimReadIndexFile(home.path() / ".local/share/Vexa/code_index.bin");
  ASSERT_TRUE(index.ok()) << index.error();
  ASSERT_EQ(index->symbols.size(), 40u);
  for (size_t i = 0; i < index->symbols.size(); ++i) {
    const auto& s = index->symbols[i];
    // This has to repeat the library's own text for a symbol exactly, spaces included; one
    // different character would change the vector and fail the comparison.
    std::string text = s.project + ": " + s.name + " " + s.natural_name + " " + s.doc;
    std::vector<float> alone(768);
    ASSERT_EQ(vexa_embed_compute(text.c_str(), alone.data(), 768), 768);
    // Vectors lie end to end in symbol order, so symbol 2 starts at float 1536. memcmp is stricter
    // than comparing floats, under which 0.0 and -0.0 are equal.
    EXPECT_EQ(std::memcmp(alone.data(), index->vectors() + i * 768, 768 * sizeof(float)), 0) << s.name;
  }
  vexa_embed_free();
}

}  // namespace
}  // namespace vexa
