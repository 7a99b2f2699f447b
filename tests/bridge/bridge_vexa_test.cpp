// vexa-bridge starting the real vexa program: the bridge finds vexa beside
// itself, launches it detached, and reaches it once it listens.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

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

const fs::path kVexa = fs::path(vexa::testing::binDir()) / "vexa";
constexpr int kVexaPort = 19820;

bool portAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

// The vexa processes whose HOME is this test's home folder.
std::vector<pid_t> vexaProcessesOf(const fs::path& home) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).filename() != "vexa") continue;
    auto environ = base::readFile(entry.path() / "environ").value_or("");
    if (environ.find(std::string("HOME=") + home.string() + '\0') != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

// Ends every vexa of the test's home however the test ends: one the bridge
// launched and a failed check left running holds the port for the tests after.
struct VexasOfHomeEnd {
  const fs::path& home;
  ~VexasOfHomeEnd() {
    for (pid_t pid : vexaProcessesOf(home)) ::kill(pid, SIGTERM);
    for (int i = 0; i < 300 && portAnswers(kVexaPort); ++i) std::this_thread::sleep_for(100ms);
    for (pid_t pid : vexaProcessesOf(home)) ::kill(pid, SIGKILL);
  }
};

// vexa in the test's home, started by the test so that it can restart it;
// what it writes to stderr (a sanitizer's report) reaches the test's output.
Result<base::Subprocess> startVexa(const fs::path& home) {
  base::Subprocess::Options options;
  options.pipeStdin = false;
  options.pipeStdout = false;
  options.quietStderr = false;
  options.extraEnv = {{"HOME", home.string()},
                      {"XDG_DATA_HOME", (home / ".local/share").string()},
                      {"PATH", pathWithStubNpx(home)}};
  auto vexa = base::Subprocess::start({kVexa.string()}, options);
  if (!vexa) return vexa;
  for (int i = 0; i < 600 && !portAnswers(kVexaPort) && !vexa->poll(); ++i) std::this_thread::sleep_for(100ms);
  return vexa;
}

// Opens a session through the bridge and lists the tools, the list's answer
// returned; the first answer waits longer where the bridge launches vexa.
json initializeAndList(BridgeProcess& bridge, int listId, std::chrono::seconds firstAnswer) {
  bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
              "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
              R"({"jsonrpc":"2.0","id":)" + std::to_string(listId) + R"(,"method":"tools/list"})" "\n");
  EXPECT_EQ(json::parse(bridge.readLine(firstAnswer).value_or("null"))["result"]["protocolVersion"], "2024-11-05");
  json tools = json::parse(bridge.readLine(10s).value_or("null"));
  EXPECT_EQ(tools["id"], listId);
  return tools;
}

TEST(BridgeVexa, LaunchesVexaAndReachesIt) {
  if (!fs::exists(kVexa)) GTEST_SKIP() << "build/bin/vexa is not built in this tree";
  for (int i = 0; i < 120 && portAnswers(kVexaPort); ++i) std::this_thread::sleep_for(500ms);
  if (portAnswers(kVexaPort)) GTEST_SKIP() << "another server holds port 19820";
  ScopedTempHome home;
  VexasOfHomeEnd ending{home.path()};

  {
    // No configuration yet: the bridge warns, starts vexa, and forwards with
    // the token that vexa wrote as it started.
    BridgeProcess bridge({(fs::path(vexa::testing::binDir()) / "vexa-bridge").string()}, home.path());
    json tools = initializeAndList(bridge, 7, 20s);
    EXPECT_EQ(tools["result"]["tools"].size(), 13u) << tools.dump();
    bridge.closeStdin();
    EXPECT_EQ(bridge.waitExit(5s), 0);
    EXPECT_EQ(bridge.stderrText(200ms),
              "[vexa-bridge] WARN: no token in ~/.vexa/config.json; continuing anyway\n"
              "[vexa-bridge] Vexa not responding on 19820; launching app\u2026\n");
  }
  {
    // A new bridge reads the token at its start.
    BridgeProcess bridge({(fs::path(vexa::testing::binDir()) / "vexa-bridge").string()}, home.path());
    json tools = initializeAndList(bridge, 2, 10s);
    EXPECT_FALSE(tools["result"]["tools"].empty());
    bridge.closeStdin();
    EXPECT_EQ(bridge.waitExit(5s), 0);
    EXPECT_EQ(bridge.stderrText(200ms), "");
  }
  {
    // The reference SDK's stdio client through the bridge.
    base::ProcessOptions options;
    options.extraEnv["VEXA_NPM_CACHE"] = vexa::testing::npmCache();
    options.timeout = 60s;
    auto node = base::runProcess({"node", vexa::testing::sourceDir() + "/tests/bridge/sdk_stdio_test.mjs", "--home",
                                  home.path().string(), (fs::path(vexa::testing::binDir()) / "vexa-bridge").string()},
                                 options);
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(node->exitCode, 0) << node->out << node->err;
  }
}

// vexa restarted under a running bridge: the bridge opens a new session the
// way its client opened the first one, so the client's requests are answered
// and list-changed notices reach it again over the relayed event stream.
TEST(BridgeVexa, AClientKeepsItsEventStreamAcrossARestartOfVexa) {
  if (!fs::exists(kVexa)) GTEST_SKIP() << "build/bin/vexa is not built in this tree";
  for (int i = 0; i < 120 && portAnswers(kVexaPort); ++i) std::this_thread::sleep_for(500ms);
  if (portAnswers(kVexaPort)) GTEST_SKIP() << "another server holds port 19820";
  ScopedTempHome home;
  VexasOfHomeEnd ending{home.path()};
  auto vexa = startVexa(home.path());
  ASSERT_TRUE(vexa) << vexa.error();
  ASSERT_TRUE(portAnswers(kVexaPort)) << "vexa did not come up";

  BridgeProcess bridge({(fs::path(vexa::testing::binDir()) / "vexa-bridge").string()}, home.path());
  bridge.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
              "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  EXPECT_EQ(json::parse(bridge.readLine(20s).value_or("null"))["id"], 1);
  // The bridge forwards one line at a time, so the ping's answer means the
  // notice before it has reached vexa too. A restart while that notice is on
  // its way cuts its connection, and the bridge rightly relaunches vexa
  // itself: a different path from the one this test is about.
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":\"p\",\"method\":\"ping\"}\n");
  EXPECT_EQ(json::parse(bridge.readLine(20s).value_or("null"))["id"], "p");

  vexa->terminate(15s);
  for (int i = 0; i < 100 && portAnswers(kVexaPort); ++i) std::this_thread::sleep_for(100ms);
  vexa = startVexa(home.path());
  ASSERT_TRUE(vexa) << vexa.error();
  ASSERT_TRUE(portAnswers(kVexaPort)) << "vexa did not come up again";

  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
  json tools = json::parse(bridge.readLine(20s).value_or("null"));
  EXPECT_EQ(tools["id"], 2);
  EXPECT_FALSE(tools["result"]["tools"].empty()) << tools;
  // The new stream attaches on a thread of the bridge's own; until it has,
  // a notice goes to nobody, so the call repeats until one arrives. A session
  // start that finds no application drops the tool filter, and every stream
  // of vexa hears of it.
  bool noticed = false;
  for (int id = 3; id < 13 && !noticed; ++id) {
    bridge.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                R"(,"method":"tools/call","params":{"name":"session","arguments":{"action":"start","apps":["org.example.Nowhere"]}}})"
                "\n");
    for (bool answered = false; !answered;) {
      auto line = bridge.readLine(30s);
      ASSERT_TRUE(line) << "no answer to call " << id;
      json message = json::parse(*line);
      if (message.value("method", "") == "notifications/tools/list_changed") noticed = true;
      answered = message.contains("id") && message["id"] == id;
    }
    if (auto late = bridge.readLine(1s); late && !noticed)
      noticed = json::parse(*late).value("method", "") == "notifications/tools/list_changed";
  }
  EXPECT_TRUE(noticed) << "no list-changed notice over the bridge after the restart";

  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
  EXPECT_NE(bridge.stderrText(200ms).find("[vexa-bridge] session unknown to Vexa; opening a new one\n"), std::string::npos)
      << bridge.stderrText();
  vexa->terminate(15s);
}

}  // namespace
}  // namespace vexa::testing
