// The real vexa-bridge against the real MCP endpoint (the server core that
// vexa runs), on a free loopback port.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "bridge_process.h"

namespace vexa::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The server receives this token on its command line; a test decides whether the bridge's config
// holds the same one or another.
const std::string kToken = "0123456789abcdef0123456789abcdef";

class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Subprocess::Options options;
    options.extraEnv = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}};
    auto started = base::Subprocess::start(
        {vexa::testing::binDir() + "/mcp_test_server", kToken, (home.path() / "vexa.log").string()}, options);
    ASSERT_TRUE(started) << started.error();
    server.emplace(std::move(*started));
    std::string out;
    char buffer[256];
    // A read may return part of a line, so output gathers until the first line feed. End of stream
    // or an error gives n <= 0 and fails the test instead of looping.
    while (out.find('\n') == std::string::npos) {
      ssize_t n = ::read(server->stdoutFd(), buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "the server did not start";
      out.append(buffer, static_cast<size_t>(n));
    }
    // For "port 40123\n" the search gives 0, five more skip "port ", and stoi stops at the line
    // feed, giving 40123.
    port = std::stoi(out.substr(out.find("port ") + 5));
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed before the server was stored, hence the check.
    if (server) server->closeStdin();
  }
  // Needs the port found by SetUp, and must run before the bridge starts with this home.
  void writeConfig(const std::string& token) {
    fs::create_directories(home.path() / ".vexa");
    ASSERT_TRUE(base::writeFileAtomically(home.path() / ".vexa/config.json",
                                          json{{"token", token}, {"port", port}}.dump(2), 0600));
  }

  ScopedTempHome home;
  std::optional<base::Subprocess> server;
  int port = 0;
};

TEST_F(BridgeServerTest, ASessionGetsRepliesAndItsEvents) {
  writeConfig(kToken);
  BridgeProcess bridge({vexa::testing::binDir() + "/vexa-bridge"}, home.path());

  bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
              "\n");
  // A missing line is parsed as JSON null, so the expectations below fail rather than the parse.
  json init = json::parse(bridge.readLine().value_or("null"));
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");

  bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
  json tools = json::parse(bridge.readLine().value_or("null"));
  EXPECT_EQ(tools["id"], 2) << "the notification's 204 wrote nothing";
  EXPECT_TRUE(tools["result"]["tools"].is_array());

  // The event stream opened on initialize carries the server's notification.
  std::this_thread::sleep_for(300ms);
  bridge.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"notify_list_changed","arguments":{}}})"
              "\n");
  // The reply and the event come over different connections, so either may arrive first. Two lines
  // are gathered and each kind must occur exactly once.
  std::vector<json> lines;
  for (int i = 0; i < 2; ++i) lines.push_back(json::parse(bridge.readLine().value_or("null")));
  // The default covers the reply, which has no method.
  auto isEvent = [](const json& j) { return j.value("method", "") == "notifications/tools/list_changed"; };
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isEvent), 1) << json(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const json& j) { return j.value("id", 0) == 3; }), 1);

  bridge.closeStdin();
  // The end of its input is an orderly finish for the bridge: exit status 0 and nothing on
  // standard error.
  EXPECT_EQ(bridge.waitExit(5s), 0);
  EXPECT_EQ(bridge.stderrText(200ms), "");
}

TEST_F(BridgeServerTest, AWrongTokenAnswersWithTheRequestsId) {
  // The server still expects kToken, so it refuses this bridge's request with 401.
  writeConfig("not-the-token");
  BridgeProcess bridge({vexa::testing::binDir() + "/vexa-bridge"}, home.path());
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/list\"}\n");
  // Comparing parsed values keeps key order out of the test.
  EXPECT_EQ(json::parse(bridge.readLine().value_or("null")),
            json::parse(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"Vexa returned HTTP 401"}})"));
  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
  EXPECT_EQ(bridge.stderrText(200ms), "[vexa-bridge] POST status 401\n");
}

}  // namespace
}  // namespace vexa::testing
