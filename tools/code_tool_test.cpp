/*
 * Tests the code tool at two levels. The query reading, hit merging and hit formatting are called
 * directly with made-up values, while the action tests go through the dispatcher. The index tests
 * also write a small Python folder, index it in the background with a stub embedder and search the
 * outcome.
 */
#include "tools/code_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/test_support.h"
#include "plim/test_embedder.h"
#include "tools/dispatch.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

// Through the dispatcher's real routing table and registered handlers.
json codeTool(const json& arguments) {
  static RouterSession session;
  // A nested call is dispatched again with the same session but a null router. The session is
  // static, so the lambda can use it without a capture.
  DispatchContext router{[](const std::string& name, const json& args) {
                           return dispatch(name, args, DispatchContext{nullptr, session}, sharedHandlers());
                         },
                         session};
  return dispatch("code", arguments, router, sharedHandlers());
}

// File and line are fixed, so in these tests only name and project decide whether two hits merge.
CodeSearchResult hit(std::string name, float score, std::string project = "p",
                     std::string doc = "") {
  return CodeSearchResult{name, "f.py", 1, project, "", doc, std::nullopt, score};
}

TEST(CodeTool, SearchQueriesAndLimit) {
  using Queries = std::vector<std::string>;
  // Only empty members are dropped: the repeated "a" stays, and "query" is ignored beside a usable
  // list.
  EXPECT_EQ(codeSearchQueries(json::parse(R"({"queries": ["a", "", "a"], "query": "q"})")),
            (Queries{"a", "a"}));
  EXPECT_EQ(codeSearchQueries(json::parse(R"({"queries": ["a", 1], "query": "q"})")),
            (Queries{"q"}));
  EXPECT_EQ(codeSearchQueries(json::parse(R"({"query": ""})")), Queries{});
  EXPECT_EQ(codeSearchTopK(json::parse(R"({"top_k": 3})")), 3);
  EXPECT_EQ(codeSearchTopK(json::parse(R"({"top_k": 3.9})")), 3);
  // Truncation goes toward zero, so -2.5 gives -2 and not -3; negative limits are not clamped
  // here.
  EXPECT_EQ(codeSearchTopK(json::parse(R"({"top_k": -2.5})")), -2);
  // A number written as text is not accepted, so the default of 10 applies.
  EXPECT_EQ(codeSearchTopK(json::parse(R"({"top_k": "5"})")), 10);
  EXPECT_EQ(codeSearchTopK(json::object()), 10);
}

TEST(CodeTool, MergesBatchedHits) {
  // Query 0 finds x (0.4) and y (0.5); query 2 finds x again (0.7, new doc)
  // and z (0.5); query 1 finds w in another project with x's coordinates.
  auto merged = mergeCodeHits(
      {{hit("x", 0.4f, "p", "first"), hit("y", 0.5f)},
       {hit("x", 0.9f, "q")},
       {hit("x", 0.7f, "p", "second"), hit("z", 0.5f), hit("y", 0.5f, "p", "ignored")}},
      {0, 1, 2});
  // Six hits fold into four entries, since x and y of project "p" each turn up twice, while the x
  // of project "q" stays separate.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].result.project, "q");
  EXPECT_EQ(merged[1].result.name, "x");
  // x first scored 0.4; the later 0.7 beats it and brings its own doc along.
  EXPECT_EQ(merged[1].bestScore, 0.7f);
  EXPECT_EQ(merged[1].result.doc, "second");
  EXPECT_EQ(merged[1].matchedIdx, (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(merged[2].result.name, "y");  // equal scores keep first-seen order
  EXPECT_EQ(merged[2].result.doc, "");    // an equal score keeps the earlier hit
  EXPECT_EQ(merged[2].matchedIdx, (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(merged[3].result.name, "z");

  CodeSearchResult full{"S.f", "a.py", 4, "", "/root", "Does f.", "def f():", 0.25f};
  // 0.25 is exact in binary, so the float score equals the parsed double without rounding.
  EXPECT_EQ(codeHitDictionary(MergedHit{full, {1}, 0.25f}, true),
            json::parse(R"({"symbol":"S.f","file":"a.py","line":4,"project":"","score":0.25,
                            "doc":"Does f.","body":"def f():","project_path":"/root",
                            "matched_queries":[1]})"));
  full.body = "";
  // 0.9f widened to double is about 0.89999998, so this match depends on the score being made
  // readable first. The absent optional fields must not appear at all.
  EXPECT_EQ(codeHitDictionary(MergedHit{hit("g", 0.9f), {0}, 0.9f}, false),
            json::parse(R"({"symbol":"g","file":"f.py","line":1,"project":"p","score":0.9})"));
}

TEST(CodeTool, AnswersArgumentErrors) {
  // The first two rows show the action as it was sent, the number 7 as its digits and a missing
  // one as nothing. The last row shows that a list of empty queries does not fall back to "query".
  struct Case {
    const char* arguments;
    const char* error;
  } cases[] = {
      {R"({"action":7})", "code: unknown action '7' — use 'index', 'search', or 'status'"},
      {R"({})", "code: unknown action '' — use 'index', 'search', or 'status'"},
      {R"({"action":"index","name":"n"})", "code index: missing 'path' (absolute folder path)"},
      {R"({"action":"index","path":"/x","name":""})", "code index: missing 'name' (project name)"},
      {R"({"action":"search","queries":[""],"query":"q"})",
       "code search: missing 'query' or 'queries' (string array for batched search)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codeTool(json::parse(c.arguments)), json({{"error", c.error}})) << c.arguments;
}

class CodeToolIndexTest : public ::testing::Test {
 protected:
  // Polls every 5 ms for up to 2000 rounds, roughly ten seconds, then returns without failing, so
  // a stalled job shows up in the checks that follow. A reply without the status field ends the
  // wait too, as null differs from "indexing".
  void waitForJob() {
    for (int i = 0; i < 2000; ++i) {
      if (codeTool({{"action", "status"}})["background_indexing"]["status"] != "indexing") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  testing::ScopedTempHome home_;
  plim::testing::ScopedStubEmbedder embedder_;
};

TEST_F(CodeToolIndexTest, IndexesThenSearchesSingleAndBatched) {
  // Before any folder is indexed, the only query goes unanswered, which gives the error instead of
  // an empty list.
  EXPECT_EQ(codeTool({{"action", "search"}, {"query", "x"}}),
            json({{"error", "no index available — run `code { action: \"index\", path: \"...\", "
                            "name: \"...\" }` first"}}));

  auto folder = home_.path() / "shop";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "cart.py") << "def add_item(cart):\n    \"\"\"Add an item.\"\"\"\n\n"
                                       "def remove_item(cart):\n    pass\n";
  json queued = codeTool({{"action", "index"}, {"path", folder.string()}, {"name", "shop"}});
  EXPECT_EQ(queued["queued"], true);
  EXPECT_EQ(queued["status_code"], 0);
  EXPECT_EQ(queued["hint"],
            "Poll `code { action: \"status\" }` to check progress. Indexing typically takes "
            "30s-2min.");
  // Indexing goes on after the call returns, so the searches below must wait for it.
  waitForJob();
  json refused = codeTool({{"action", "index"}, {"path", "/nonexistent"}, {"name", "x"}});
  EXPECT_EQ(refused["queued"], false);
  EXPECT_EQ(refused["status_code"], -1);
  EXPECT_EQ(refused["hint"], "Check the path exists and the embedding model is loaded.");

  json single = codeTool({{"action", "search"}, {"query", "add item"}, {"top_k", 1}});
  EXPECT_EQ(single["query"], "add item");
  EXPECT_EQ(single["count"], 1);
  EXPECT_EQ(single["results"][0]["symbol"], "add_item");
  EXPECT_EQ(single["results"][0]["doc"], "Add an item.");
  EXPECT_EQ(single["results"][0]["project_path"], folder.string());
  EXPECT_FALSE(single["results"][0].contains("matched_queries"));

  json batch = codeTool(
      {{"action", "search"}, {"queries", {"add item", "", "remove item"}}, {"top_k", 1.9}});
  // The empty query is gone before the search, so matched_queries indexes this shortened list:
  // "remove item" is 1, not 2.
  EXPECT_EQ(batch["queries"], json({"add item", "remove item"}));
  // top_k 1.9 is cut to 1 for each query, and the two single hits are different symbols, hence two
  // results.
  ASSERT_EQ(batch["count"], 2);
  EXPECT_EQ(batch["results"][0]["matched_queries"].size(), 1u);
  // A query the index cannot answer drops out of a batch that others answer.
  embedder_.failFor("broken");
  json partial = codeTool({{"action", "search"}, {"queries", {"broken", "remove item"}}, {"top_k", 1}});
  EXPECT_EQ(partial["count"], 1);
  EXPECT_EQ(partial["results"][0]["symbol"], "remove_item");
  // The index stays 1, the query's place in the request, although it is the only query that was
  // answered.
  EXPECT_EQ(partial["results"][0]["matched_queries"], json({1}));
  // Alone, the failing query leaves no hits to return, so the same error appears even though an
  // index exists.
  EXPECT_EQ(codeTool({{"action", "search"}, {"query", "broken"}})["error"],
            "no index available — run `code { action: \"index\", path: \"...\", name: \"...\" }` first");
  // An unknown project counts as a search without hits, not as a missing index.
  EXPECT_EQ(codeTool({{"action", "search"}, {"query", "x"}, {"project", "none"}}),
            json({{"count", 0}, {"query", "x"}, {"results", json::array()}}));
}

}  // namespace
}  // namespace vexa::tools
