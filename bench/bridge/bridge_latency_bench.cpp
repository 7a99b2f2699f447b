// The latency vexa-bridge adds to a tools/list round trip: the same request
// sent straight to the endpoint over HTTP and through the bridge's standard
// input and output, against one server in one run.
//
//   bridge_latency_bench [rounds]         against the real MCP endpoint (mcp_test_server)
//   bridge_latency_bench [rounds] --stub  against a loopback stand-in with a canned answer
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "bridge_process.h"
#include "stub_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Both requests must stay on one line, because the bridge is sent each of them with a newline as
// its end.
const char* kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})";
const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

// Both in microseconds.
struct Figures {
  double median, p99;
};

// Takes its own copy, so sorting leaves the caller's samples in round order. There must be at
// least one sample, since both figures are read by index.
Figures summarise(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  // With 300 samples the median is index 150, the upper of the two middle ones, and the p99 is
  // index 300 * 99 / 100 = 297.
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

// A tools/list answer of about the catalogue's size.
std::string cannedCatalogue() {
  vexa::json tools = vexa::json::array();
  // The descriptions alone come to 13 * 900 = 11,700 characters.
  for (int i = 0; i < 13; ++i)
    tools.push_back({{"name", "tool_" + std::to_string(i)},
                     {"description", std::string(900, 'd')},
                     {"inputSchema", {{"type", "object"}, {"properties", {{"action", {{"type", "string"}}}}}}}});
  return vexa::json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"tools", tools}}}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument that does not start with a digit leaves the default, so "--stub" alone runs
  // 300 rounds.
  int rounds = argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0])) ? std::atoi(argv[1]) : 300;
  // Only the last argument is compared, so "--stub" has to come after the round count.
  bool real = !(argc > 1 && std::strcmp(argv[argc - 1], "--stub") == 0);
  // Declared before the server and the bridge, so it is destroyed after both of them.
  vexa::testing::ScopedTempHome home;

  // Just one of these two is filled. They are declared out here so that the chosen endpoint lives
  // until the end of main, past the timed rounds.
  std::optional<vexa::testing::StubServer> stub;
  std::optional<vexa::base::Subprocess> server;
  // The server's argument, the config file and the direct request's Authorization header all take
  // the token from here.
  std::string token = "bench-token";
  int port = 0;
  if (real) {
    vexa::base::Subprocess::Options options;
    auto started = vexa::base::Subprocess::start(
        {(fs::path(vexa::testing::binDir()) / "mcp_test_server").string(), token, (home.path() / "vexa.log").string()},
        options);
    if (!started) {
      std::fprintf(stderr, "cannot start the server: %s\n", started.error().c_str());
      return 1;
    }
    server.emplace(std::move(*started));
    std::string out;
    char buffer[256];
    // A pipe may deliver the line in pieces, so the text is gathered until a newline arrives. End
    // of output or a read error ends the wait too; without a port in the text, the check below
    // stops the run.
    while (out.find('\n') == std::string::npos) {
      ssize_t n = ::read(server->stdoutFd(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    // Skips the five characters of "port "; stoi then stops at the first character that is not a
    // digit.
    if (auto at = out.find("port "); at != std::string::npos) port = std::stoi(out.substr(at + 5));
  } else {
    stub.emplace();
    std::string catalogue = cannedCatalogue();
    // The catalogue is built once and captured by value, so the handler owns its text and no timed
    // round pays for building it. The answer is the same whatever the request.
    stub->setPostHandler([catalogue](const vexa::testing::StubRequest&) {
      return vexa::testing::StubServer::response(200, catalogue, {{"Content-Type", "application/json"}});
    });
    port = stub->port();
  }
  if (!port) {
    std::fprintf(stderr, "no server port\n");
    return 1;
  }
  // The port is known only now, and the bridge is started further down with this folder as its
  // home, so the config has to be written in between.
  fs::create_directories(home.path() / ".vexa");
  (void)vexa::base::writeFileAtomically(home.path() / ".vexa/config.json",
                                          vexa::json{{"token", token}, {"port", port}}.dump(), 0600);

  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  auto post = [&](const std::string& body, const std::string& session) {
    vexa::base::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"},
                       {"Authorization", "Bearer " + token}};
    // The first initialize has no session yet and goes out without this header.
    if (!session.empty()) request.headers["Mcp-Session-Id"] = session;
    return vexa::base::httpRequest(request);
  };
  // The direct path makes its own handshake, apart from the bridge's. If no session id comes back,
  // the later requests are sent without one.
  auto init = post(kInitialize, "");
  std::string session = init && init->headers.count("mcp-session-id") ? init->headers.at("mcp-session-id") : "";

  vexa::testing::BridgeProcess bridge({(fs::path(vexa::testing::binDir()) / "vexa-bridge").string()}, home.path());
  bridge.send(std::string(kInitialize) + "\n");
  // Reading this answer keeps the handshake out of the figures, and keeps its line from being
  // taken for the first tools/list answer.
  if (!bridge.readLine(10s)) {
    std::fprintf(stderr, "the bridge did not answer initialize\n");
    return 1;
  }
  // The two paths alternate, so both see the same load on the machine.
  std::vector<double> direct, bridged;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto reply = post(kToolsList, session);
    // One failed round ends the whole run, so both lists hold exactly one sample per round when
    // they are summarised.
    if (!reply || reply->status != 200) {
      std::fprintf(stderr, "direct POST failed\n");
      return 1;
    }
    direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    t0 = Clock::now();
    bridge.send(std::string(kToolsList) + "\n");
    // Exactly one line is read for each request sent; a line left unread would pair every later
    // request with the answer before it.
    if (!bridge.readLine(10s)) {
      std::fprintf(stderr, "the bridge did not answer tools/list\n");
      return 1;
    }
    bridged.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // The bridge is closed first, while its endpoint is still up. The result of the wait is ignored
  // because all samples are already taken.
  bridge.closeStdin();
  (void)bridge.waitExit(5s);

  Figures d = summarise(direct), b = summarise(bridged);
  std::printf("server: %s, %d rounds of tools/list\n", real ? "MCP endpoint" : "loopback stand-in", rounds);
  std::printf("direct HTTP POST   median %8.1f us   p99 %8.1f us\n", d.median, d.p99);
  std::printf("through the bridge median %8.1f us   p99 %8.1f us\n", b.median, b.p99);
  // This is the difference between the two summaries, not a summary of per-round differences:
  // medians of 400 and 650 us print 250. The p99 figure can even be negative when the slowest
  // direct rounds were slower than the bridged ones.
  std::printf("added by the bridge median %7.1f us   p99 %8.1f us\n", b.median - d.median, b.p99 - d.p99);
  if (server) server->closeStdin();
  return 0;
}
