#include "embedding/code_index_bridge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "base/test_support.h"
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
  EXPECT_FALSE(hit->toJson().contains("extra"));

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
      EXPECT_EQ(decoded->body.has_value(), c.hasBody) << c.name;
      EXPECT_EQ(decoded->toJson().contains("body"), c.hasBody) << c.name;
    }
  }
}

TEST(CodeIndexBridge, PassesCallsThroughTheLibrary) {
  testing::ScopedTempHome home;
  plim::testing::ScopedStubEmbedder embedder;

  json status = *CodeIndex::shared().status();
  EXPECT_EQ(status["status"], "not indexed");
  EXPECT_EQ(status["total_symbols"], 0);
  // The library answers an error object; the bridge has no hits to give.
  EXPECT_FALSE(CodeIndex::shared().search("anything", 10, std::nullopt));

  auto [code, message] = CodeIndex::shared().indexFolder((home.path() / "nowhere").string(), "p");
  EXPECT_EQ(code, -1);
  EXPECT_EQ(message, CodeIndex::indexMessage(-1, "", ""));

  auto folder = home.path() / "src";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "m.py") << "def measure():\n    pass\n\ndef measure_twice():\n    pass\n";
  EXPECT_EQ(CodeIndex::shared().indexFolder(folder.string(), "p").first, 0);
  for (int i = 0; i < 2000 && (*CodeIndex::shared().status())["background_indexing"]["status"] ==
                                  "indexing";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Limits beyond 32 bits are clamped, not wrapped round to 1.
  auto hits = CodeIndex::shared().search("measure", (int64_t(1) << 32) + 1, std::string("p"));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].name, "measure");
  EXPECT_EQ((*hits)[0].project_path, folder.string());
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/Vexa/code_index.bin"));
}

TEST(CodeIndexBridge, EachSupportFolderHasItsOwnIndex) {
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
    testing::ScopedTempHome first;
    indexIn(first, "first");
    EXPECT_EQ((*CodeIndex::shared().status())["projects"][0]["project"], "first");
  }
  testing::ScopedTempHome second;
  EXPECT_EQ(*CodeIndex::shared().status(),
            json::parse(R"({"background_indexing":{"status":"idle"},"status":"not indexed","total_symbols":0})"));
  indexIn(second, "second");
  EXPECT_EQ((*CodeIndex::shared().status())["projects"].size(), 1u);
}

}  // namespace
}  // namespace vexa
