/*
 * Runs the research actions through dispatch, so the routing row, the registered handlers and the
 * store are exercised together. One test shows that refused arguments leave no database behind;
 * the other takes a single entry through saving, listing, searching and deleting. Each works in a
 * temporary home, where the store's file is looked for.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/test_support.h"
#include "tools/dispatch.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

json researchTool(const json& arguments) {
  // Each call gets its own session, so an entry found by a later call does not come from session
  // state.
  RouterSession session;
  return dispatch("research", arguments, DispatchContext{nullptr, session}, sharedHandlers());
}

TEST(ResearchTool, ChecksArgumentsBeforeTheStoreIsMade) {
  testing::ScopedTempHome home;
  struct Case {
    const char* name;
    json arguments;
    const char* error;
  };
  const Case cases[] = {
      {"save without query", {{"action", "save"}, {"content", "c"}}, "missing 'query'"},
      {"save with empty query", {{"action", "save"}, {"query", ""}, {"content", "c"}}, "missing 'query'"},
      {"save without content", {{"action", "save"}, {"query", "q"}}, "missing 'content'"},
      {"save with numeric content", {{"action", "save"}, {"query", "q"}, {"content", 3}}, "missing 'content'"},
      {"search without query", {{"action", "search"}}, "missing 'query'"},
      {"delete with text id", {{"action", "delete"}, {"id", "1"}}, "missing 'id'"},
      {"delete with fractional id", {{"action", "delete"}, {"id", 1.5}}, "missing 'id'"},
  };
  for (const auto& c : cases) EXPECT_EQ(researchTool(c.arguments), (json{{"error", c.error}})) << c.name;
  // Checked after all the cases, since one of them reaching the store would have created this
  // file.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/Vexa/research.db"));
}

TEST(ResearchTool, SavesListsFindsAndDeletes) {
  testing::ScopedTempHome home;
  json saved = researchTool({{"action", "save"}, {"query", "sqlite wal mode"}, {"content", "WAL lets readers run"}});
  ASSERT_EQ(saved["status"], "saved") << saved.dump();
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/Vexa/research.db"));

  json listed = researchTool({{"action", "list"}});
  // Asserted because the lines below index the first entry.
  ASSERT_EQ(listed["count"], 1) << listed.dump();
  EXPECT_EQ(listed["entries"][0]["source"], "unknown");
  EXPECT_FALSE(listed["entries"][0].contains("tags"));  // empty tags are left out

  // The word "readers" stands in the content, not in the saved query. The answer is then searched
  // as dumped text, which leaves its layout open.
  json found = researchTool({{"action", "search"}, {"query", "readers"}});
  ASSERT_FALSE(found.contains("error")) << found.dump();
  EXPECT_NE(found.dump().find("WAL lets readers run"), std::string::npos) << found.dump();

  EXPECT_EQ(researchTool({{"action", "delete"}, {"id", saved["id"]}}),
            (json{{"status", "deleted"}, {"id", saved["id"]}}));
  // Deleting the same id again tells a removed entry from one merely reported as removed.
  EXPECT_EQ(researchTool({{"action", "delete"}, {"id", saved["id"]}}), (json{{"error", "not found"}}));
}

}  // namespace
}  // namespace vexa::tools
