#include "extensions/extension_manager.h"

#include <gtest/gtest.h>

namespace {

using vexa::ExtensionEntry;
using vexa::ExtensionManager;
using vexa::json;

class ExtensionManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { ExtensionManager::shared().setExtensions({}); }
};

TEST_F(ExtensionManagerTest, CallsImportedToolByExactQualifiedName) {
  std::vector<std::pair<std::string, json>> seen;
  ExtensionManager::shared().setExtensions({
      {"linear",
       "Issues.",
       {{"find_issue", "Finds"}},
       [&](const std::string& tool, const json& args) {
         seen.emplace_back(tool, args);
         return json{{"__mcp_result__", {{"content", json::array()}}}};
       }},
      {"gone", "Stopped.", {{"ping", "Pings"}}, nullptr},
  });
  auto& manager = ExtensionManager::shared();

  auto answer = manager.callTool("ext.linear.find_issue", {{"q", "x"}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->contains("__mcp_result__"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "find_issue");
  EXPECT_EQ(seen[0].second, (json{{"q", "x"}}));

  EXPECT_EQ(manager.callTool("ext.gone.ping", json::object()),
            (json{{"error", "extension 'gone' is not available"}}));

  for (const char* miss : {"find_issue", "ext.linear.FIND_ISSUE", "ext.linear.find_issue ",
                           "ext.other.find_issue", "session"})
    EXPECT_FALSE(manager.callTool(miss, json::object()).has_value()) << miss;
}

TEST_F(ExtensionManagerTest, SummariesSortedByIdAndToolName) {
  ExtensionManager::shared().setExtensions({
      {"b", "Second.", {{"zz", "Z"}, {"aa", "A"}}, nullptr},
      {"a", "First.", {}, nullptr},
  });
  auto summaries = ExtensionManager::shared().summaries();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].id, "a");
  EXPECT_EQ(summaries[0].toolCount, 0);
  EXPECT_EQ(summaries[1].toolCount, 2);
  EXPECT_EQ(summaries[1].tools, json::parse(R"([{"name":"ext.b.aa","summary":"A"},
                                                 {"name":"ext.b.zz","summary":"Z"}])"));
}

}  // namespace
