/*
 * Checks how tool calls are routed to extensions and how extensions are started from a config
 * file. The first two tests register entries through setExtensions, so no process runs; the last
 * writes a config, starts scripted Node servers with startAll and reads back the log, the
 * summaries, the tools and call answers. All of them work on the one manager that shared()
 * returns, so what a test registers stays there until TearDown replaces it with an empty list.
 */
#include "extensions/extension_manager.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/test_paths.h"

namespace {

using vexa::ExtensionEntry;
using vexa::ExtensionManager;
using vexa::json;
using namespace std::chrono_literals;

class ExtensionManagerTest : public ::testing::Test {
 protected:
  // The shared manager outlives each test; without this it would keep client lambdas that refer to
  // locals of a finished test body.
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
  // The client receives the extension's own tool name, without the "ext.linear." prefix.
  EXPECT_EQ(seen[0].first, "find_issue");
  EXPECT_EQ(seen[0].second, (json{{"q", "x"}}));

  // The name is registered but its client is empty, so the call answers an error; a name that
  // matches nothing gives no value at all, as below.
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

TEST_F(ExtensionManagerTest, StartsEnabledExtensionsInFileOrder) {
  ::signal(SIGPIPE, SIG_IGN);
  auto dir = *vexa::base::makeTempDir("vexa-ext-");
  auto server = [](std::string id, json extra = json::object()) {
    json entry = {{"id", id},
                  {"description", id + " tools."},
                  {"command", "node"},
                  {"args", {vexa::testing::testDataDir() + "/scripted_server.mjs", "lines"}}};
    // merge_patch replaces the members named in extra and keeps the rest, so each entry below
    // states just its difference.
    entry.merge_patch(extra);
    return entry;
  };
  // Tool echo of "b.c" and tool c.echo of "b" both get the qualified name ext.b.c.echo.
  json config = json::array({
      server("b.c"),
      server("b", {{"env", {{"EXTRA_TOOL", "c.echo"}}}, {"cwd", dir.string()}}),
      server("b", {{"description", "Second b."}}),
      server("off", {{"enabled", false}}),
      server("nocwd", {{"cwd", "/nonexistent/folder"}}),
      server("gone", {{"command", "vexa-no-such-program"}}),
  });
  ASSERT_TRUE(vexa::base::writeFileAtomically(dir / "extensions.json", config.dump(), 0600));
  vexa::testing::LogCapture log;
  auto& manager = ExtensionManager::shared();
  manager.startAll(dir / "extensions.json", {std::chrono::seconds(8), std::chrono::seconds(5)});

  EXPECT_TRUE(log.contains("[ERROR][extension] Skipping b: duplicate id"));
  EXPECT_TRUE(log.contains("[ERROR][extension] Skipping nocwd: cwd does not exist: /nonexistent/folder"));
  EXPECT_TRUE(log.contains("[ERROR][extension] Failed to launch gone:"));
  EXPECT_FALSE(log.contains(" off"));
  auto mounted = log.text();
  // b.c still mounts with 13 tools, because b starts after it and has not yet taken the shared
  // name.
  EXPECT_LT(mounted.find("Mounted b.c with 13 tools"), mounted.find("Mounted b with 14 tools"));

  auto summaries = manager.summaries();
  std::vector<std::string> ids;
  for (const auto& summary : summaries) ids.push_back(summary.id + ":" + std::to_string(summary.toolCount));
  // b.c is down to 12, having lost ext.b.c.echo to b. Enabled extensions that did not start are
  // listed with 0 tools; the disabled one is absent.
  EXPECT_EQ(ids, (std::vector<std::string>{"b:14", "b.c:12", "gone:0", "nocwd:0"}));
  EXPECT_EQ(summaries[0].tools[0], (json{{"name", "ext.b.badresult"}, {"summary", "Answers a text result"}}));
  EXPECT_EQ(summaries[0].tools[1], (json{{"name", "ext.b.c.echo"}, {"summary", "Extra tool"}}));

  auto tools = manager.importedTools();
  // 13 + 14 tools, less the one name both offer.
  ASSERT_EQ(tools.size(), 26u);
  for (size_t i = 1; i < tools.size(); ++i) EXPECT_LT(tools[i - 1].qualifiedName, tools[i].qualifiedName);

  // The answer names c.echo, so the call went to b's server; b.c would have been asked for echo.
  auto answer = manager.callTool("ext.b.c.echo", json::object());
  EXPECT_EQ(answer, (json{{"__mcp_result__", {{"content", {{{"type", "text"}, {"text", "unknown c.echo"}}}}}}}))
      << answer->dump();
  EXPECT_EQ(manager.callTool("ext.b.cwd", json::object()),
            (json{{"__mcp_result__", {{"content", {{{"type", "text"}, {"text", dir.string()}}}}}}}));
  // A failed start leaves no tool names behind, so this is a miss and not the "not available"
  // error.
  EXPECT_FALSE(manager.callTool("ext.gone.echo", json::object()));
  EXPECT_FALSE(manager.callTool("ext.off.echo", json::object()));
  std::filesystem::remove_all(dir);
}

}  // namespace
