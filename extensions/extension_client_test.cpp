/*
 * Tests the extension client against real child processes: node runs a scripted server whose
 * scenario argument selects its behaviour. The tests start a client on a manifest from scripted()
 * and check the tools and answers it returns, the captured log and, where a call might hang, the
 * elapsed time. Each LogCapture is created before the client it observes, so it also sees what
 * start() logs. Exits and error output are logged by the client's relay thread, so waitForLog()
 * polls for those lines.
 */
#include "extensions/extension_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/log_capture.h"
#include "base/test_paths.h"

namespace {

using vexa::ExtensionClient;
using vexa::ExtensionManifest;
using vexa::json;
using namespace std::chrono_literals;

ExtensionManifest scripted(const std::string& id, const std::string& scenario) {
  ExtensionManifest manifest;
  manifest.id = id;
  manifest.description = "Scripted.";
  manifest.command = "node";
  manifest.args = {vexa::testing::testDataDir() + "/scripted_server.mjs", scenario};
  // An empty replacement still counts as an override, and the one for nodesc does not bring that
  // tool into the list the import test expects.
  manifest.toolDescriptions = {{"schemaless", ""}, {"nodesc", "Given."}};
  manifest.env = {{"SCRIPTED_VALUE", "from manifest"}};
  return manifest;
}

// Handshake steps get 8 s because node has to start first. Calls get 1.5 s, since several tests
// wait that time-out out.
ExtensionClient::Timeouts quick() { return {std::chrono::seconds(8), std::chrono::milliseconds(1500)}; }

// Looks up to 100 times, 50 ms apart, so it gives up after about 5 s.
bool waitForLog(vexa::testing::LogCapture& log, const std::string& line) {
  for (int i = 0; i < 100; ++i) {
    if (log.contains(line)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ExtensionClientTest : public ::testing::Test {
 protected:
  // Writing to a pipe whose reader is gone raises SIGPIPE, which by default would end the test
  // program. Ignored, it leaves write() to fail with EPIPE, the "Broken pipe" expected further
  // down.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

// One case for each of the five ways start() can give up once the child runs: an error answer or
// silence at either step, and a malformed tool list.
TEST_F(ExtensionClientTest, HandshakeFailuresAreLoggedAndEndTheChild) {
  struct Case {
    const char* scenario;
    std::string line;
  };
  const Case cases[] = {
      {"init-error", "[ERROR][extension] Initialize failed for s: {\"code\":1,\"message\":\"no\"}"},
      {"list-error", "[ERROR][extension] tools/list failed for s: {\"code\":2,\"message\":\"nope\"}"},
      {"list-invalid", "[ERROR][extension] Invalid tools/list response for s"},
      {"init-silent", "[ERROR][extension] Initialize timed out for s"},
      {"list-silent", "[ERROR][extension] tools/list timed out for s"},
  };
  for (const auto& c : cases) {
    vexa::testing::LogCapture log;
    // Long enough for node to start on a loaded machine: the silent cases
    // wait it out.
    auto client = ExtensionClient::create(scripted("s", c.scenario), {4s, 1500ms});
    EXPECT_TRUE(client->start().empty()) << c.scenario;
    EXPECT_TRUE(log.contains(c.line)) << c.scenario << "\n" << log.text();
    // 15 is SIGTERM, sent by stop(). The line has to be waited for, as start() does not wait for
    // the child to end.
    EXPECT_TRUE(waitForLog(log, "[extension] Process s exited with status 15")) << c.scenario;
    EXPECT_EQ(client->callTool("echo", json::object()),
              (json{{"error", "extension 's' is not running"}}));
  }
  // start() returns no tools here either, but as a success: zero tools are mounted and no exit is
  // logged. An empty result alone does not tell a failure.
  vexa::testing::LogCapture log;
  auto client = ExtensionClient::create(scripted("s", "init-error-text"), quick());
  EXPECT_TRUE(client->start().empty());
  EXPECT_TRUE(log.contains("[extension] Mounted s with 0 tools"));
  EXPECT_FALSE(log.contains("exited"));
}

// All four fail inside launch(), before a message is sent. missingProgram() catches the two whose
// command is not on the PATH in force; the other two are reported by Subprocess::start().
TEST_F(ExtensionClientTest, LaunchFailuresNameTheCause) {
  struct Case {
    const char* name;
    ExtensionManifest manifest;
    std::string line;
  };
  auto missingOnPath = scripted("p", "lines");
  missingOnPath.command = "vexa-no-such-program";
  auto missingFile = scripted("f", "lines");
  // The slash skips the PATH search. launch() makes the path absolute against this program's
  // working folder, so the expected line does the same.
  missingFile.command = "./no/such/server";
  auto emptyPath = scripted("e", "lines");
  // Even with node on the inherited PATH, the search must use the manifest's value and fail.
  emptyPath.env["PATH"] = "/nonexistent";
  auto missingCwd = scripted("c", "lines");
  missingCwd.cwd = "/nonexistent/folder";
  const Case cases[] = {
      {"not on PATH", missingOnPath,
       "[ERROR][extension] Failed to launch p: vexa-no-such-program: No such file or directory"},
      {"no such file", missingFile, "[ERROR][extension] Failed to launch f: program not found: " +
                            std::filesystem::absolute("./no/such/server").string()},
      {"manifest PATH decides", emptyPath, "[ERROR][extension] Failed to launch e: node: No such file or directory"},
      {"working folder", missingCwd, "[ERROR][extension] Failed to launch c: No such file or directory"},
  };
  for (const auto& c : cases) {
    vexa::testing::LogCapture log;
    auto client = ExtensionClient::create(c.manifest, quick());
    EXPECT_TRUE(client->start().empty()) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
  }
}

TEST_F(ExtensionClientTest, ImportsToolsAndForwardsCallsInBothFramings) {
  // Both scenarios must give the same tools and answers; just the invalid JSON line is checked for
  // "lines" alone.
  for (const char* scenario : {"lines", "framed"}) {
    SCOPED_TRACE(scenario);
    vexa::testing::LogCapture log;
    auto client = ExtensionClient::create(scripted("notes", scenario), quick());
    auto tools = client->start();
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool.qualifiedName);
    // This is the order in which the child lists them: start() appends and does not sort.
    ASSERT_EQ(names, (std::vector<std::string>{"ext.notes.echo", "ext.notes.schemaless", "ext.notes.late",
                                               "ext.notes.fail", "ext.notes.failnomsg", "ext.notes.badresult",
                                               "ext.notes.iserror", "ext.notes.numericid", "ext.notes.exit",
                                               "ext.notes.env", "ext.notes.cwd", "ext.notes.exitsoon",
                                               "ext.notes.closein"}));
    EXPECT_TRUE(log.contains("[extension] Mounted notes with 13 tools"));
    EXPECT_EQ(tools[0].inputSchema["properties"]["text"]["type"], "string");
    EXPECT_EQ(tools[0].description, "Echoes. Back.");
    EXPECT_FALSE(tools[0].overrideDescription);
    // schemaless gets the default schema and, through the manifest, an empty description.
    EXPECT_EQ(tools[1].inputSchema, (json{{"type", "object"}, {"properties", json::object()}}));
    EXPECT_EQ(tools[1].description, "");
    EXPECT_TRUE(tools[1].overrideDescription);
    EXPECT_TRUE(waitForLog(log, "[extension-stderr] notes: ready on stdio"));
    if (std::string(scenario) == "lines") {
      EXPECT_TRUE(log.contains("[ERROR][extension] Received invalid JSON from notes"));
    }

    // The answer callTool() gives for a result that holds a single text item.
    auto text = [](const std::string& t) { return json{{"__mcp_result__", {{"content", {{{"type", "text"}, {"text", t}}}}}}}; };
    struct Case {
      const char* tool;
      json arguments;
      json answer;
    };
    // Results come back whole, extra fields and isError included. Error answers and results of the
    // wrong shape become error texts, and numericid uses up the 1.5 s allowed for a call.
    const Case cases[] = {
        {"echo", {{"text", "hi"}}, text("hi")},
        {"env", {{"name", "SCRIPTED_VALUE"}}, text("from manifest")},
        {"iserror", json::object(),
         {{"__mcp_result__", {{"content", {{{"type", "text"}, {"text", "no"}}}}, {"isError", true}, {"extra", 1}}}}},
        {"fail", json::object(), {{"error", "extension 'notes': broken"}}},
        {"failnomsg", json::object(), {{"error", "extension 'notes': unknown extension error"}}},
        {"badresult", json::object(), {{"error", "extension 'notes' returned an invalid result for badresult"}}},
        {"numericid", json::object(), {{"error", "extension 'notes' timed out calling numericid"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(client->callTool(c.tool, c.arguments), c.answer) << c.tool;
    EXPECT_TRUE(log.contains("[ERROR][extension] Timed out waiting for notes response to tools/call"));
  }
}

TEST_F(ExtensionClientTest, CallsOverlapAndLateAnswersAndExitsAreSurvived) {
  vexa::testing::LogCapture log;
  auto client = ExtensionClient::create(scripted("notes", "lines"), quick());
  ASSERT_FALSE(client->start().empty());

  auto slow = std::async(std::launch::async, [&] { return client->callTool("late", {{"ms", 700}}); });
  std::this_thread::sleep_for(100ms);
  // The slow answer is due 700 ms after its call, so about 600 ms from here. An echo that returns
  // sooner did not wait for it.
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->callTool("echo", {{"text", "x"}}).contains("__mcp_result__"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 600ms);
  EXPECT_TRUE(slow.get().contains("__mcp_result__"));

  // Answered after its time-out: dropped, and the next call is unaffected.
  EXPECT_EQ(client->callTool("late", {{"ms", 2000}}),
            (json{{"error", "extension 'notes' timed out calling late"}}));
  // The call gave up at 1.5 s and its answer is due at 2 s. Waiting until about 2.2 s lets it
  // arrive, and find no entry in pending_, before the next call.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(client->callTool("echo", {{"text", "y"}}).contains("__mcp_result__"));

  auto other = ExtensionClient::create(scripted("other", "lines"), quick());
  ASSERT_FALSE(other->start().empty());
  // Its output ends with it: the call answers then, not at its time-out.
  EXPECT_EQ(other->callTool("exit", json::object()),
            (json{{"error", "extension 'other' is not running"}}));
  // The child ended by itself, so its own exit status is logged and not a signal number.
  EXPECT_TRUE(waitForLog(log, "[extension] Process other exited with status 3"));
  EXPECT_EQ(other->callTool("echo", {{"text", "z"}}),
            (json{{"error", "extension 'other' is not running"}}));
}

// A child that no longer reads what it is sent: it closed its input, it
// stops reading and ends while a large message is being written, or it stops
// reading and stays. Each call answers an error within its time-out, and a
// message cut short is the last one the child gets.
TEST_F(ExtensionClientTest, WritesToAChildThatReadsNoMoreFailWithoutHanging) {
  // 1 MiB is far more than a pipe holds by default (64 KiB on Linux), so the write cannot finish
  // unless the child reads.
  const std::string large(1 << 20, 'x');
  struct Case {
    const char* name;
    json closeArguments;
    std::string line;
    std::vector<std::string> answers;  // any of these
  };
  // The second case allows two texts: callTool() checks again after the failed write, and the
  // child's end may or may not be noticed by then.
  const Case cases[] = {
      {"closed input", json::object(), "[ERROR][extension] Failed writing to notes: Broken pipe",
       {"extension 'notes' timed out calling echo"}},
      {"ends while written", {{"deaf", true}, {"exitAfterMs", 1000}},
       "[ERROR][extension] Failed writing to notes: Broken pipe",
       {"extension 'notes' timed out calling echo", "extension 'notes' is not running"}},
      {"stops reading", {{"deaf", true}},
       "[ERROR][extension] Failed writing to notes: it read no input in time",
       {"extension 'notes' timed out calling echo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::testing::LogCapture log;
    auto client = ExtensionClient::create(scripted("notes", "lines"), quick());
    ASSERT_FALSE(client->start().empty());
    EXPECT_TRUE(client->callTool("closein", c.closeArguments).contains("__mcp_result__"));
    // Gives the child time to close its input or stop reading after it has answered.
    std::this_thread::sleep_for(300ms);
    auto started = std::chrono::steady_clock::now();
    auto answer = client->callTool("echo", {{"text", large}});
    // request() may spend the time-out once on writing and once on waiting, which makes 2 x 1.5 s
    // = 3 s the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * quick().call);
    ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
    EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), answer["error"]), c.answers.end())
        << answer["error"];
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    // The next call is not written at all.
    started = std::chrono::steady_clock::now();
    // The failed write left stdinFd_ at -1, so this call returns without waiting. 500 ms is well
    // below the 1.5 s it would take to time out.
    EXPECT_TRUE(client->callTool("echo", {{"text", "y"}}).contains("error"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  }
}

}  // namespace
