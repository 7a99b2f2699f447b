/*
 * Drives a live server over real loopback sockets and checks the bytes it sends back, so the HTTP
 * framing, the access checks, the sessions and the event streams are tested together. Each fixture
 * test starts its own server on a free port; post() builds a request, exchange() sends it over a
 * fresh connection, and small helpers take the answer apart. The router, the semaphore that holds
 * "slow" calls and the stream registry belong to the whole process, so a tool filter, a keep-alive
 * interval or an open stream can reach into a later test. The descriptor test has to run first,
 * and the last test stands outside the fixture because it ends its server halfway through.
 */
#include "app/mcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/streamable_http_registry.h"
#include "app/test_http_client.h"
#include "app/tool_router.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/semaphore.h"
#include "base/test_support.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpClient;

// Thirty-two characters with letters among the digits: the upper-case test needs the letters, and
// the wrong-token case matches the length.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
// Has the form of a minted id, so it passes the form check and is refused as unknown (404), where
// "nope" is refused as invalid (400).
constexpr const char* kUnknownSession = "00000000-0000-4000-8000-000000000000";
const std::string kListBody = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

// Several tests patch the result by offset, so the start of the text must not move: the path is at
// 5 (4 long), the version at 10 (8 long) and the Host value at 26 (9 long). An auth argument
// replaces the whole header line and must bring its own line end; "" leaves the header out.
std::string post(const std::string& body, const std::string& headers = "",
                 const std::string& auth = std::string("Authorization: Bearer ") + kToken + "\r\n") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + auth +
         headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Without a line end the whole text comes back, so an empty answer gives "" and fails a status
// comparison instead of throwing.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// An answer with no blank line gives "", the same as one with an empty body; check the status line
// too where the difference matters.
std::string bodyOf(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}
// Takes the first match and compares the name by case, so the server's spelling of its header
// names is tested as well. The name goes into the pattern unescaped. An absent header gives
// nullopt, which an empty value does not.
std::optional<std::string> headerOf(const std::string& answer, const std::string& name) {
  std::smatch m;
  if (std::regex_search(answer, m, std::regex("\r\n" + name + ": ([^\r]*)\r\n"))) return m[1].str();
  return std::nullopt;
}

class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before start(), so that what the server logs from its start lands in the file logText()
    // reads.
    Log::setLogFilePathForTesting((home_.path() / "vexa.log").string());
    server_.start();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against port 0.
    ASSERT_NE(server_.boundPort(), 0);
  }
  // Runs before the members are destroyed, so the log leaves the temporary home while that
  // directory still exists.
  void TearDown() override { Log::setLogFilePathForTesting(""); }

  // The connection is dropped on return whether or not the server would keep it, so only state
  // held by the server links two exchanges.
  std::string exchange(const std::string& request) {
    RawHttpClient client(server_.boundPort());
    client.send(request);
    return client.readAnswer();
  }
  // Flushes first so that lines already logged are in the file; a file that cannot be read counts
  // as an empty log.
  std::string logText() {
    Log::flush();
    return base::readFile(home_.path() / "vexa.log").value_or("");
  }
  // Opens a session and returns its id, or "" when the answer carries none; the connection is gone
  // by then, so a session does not depend on the one that made it.
  std::string initialize() {
    auto answer = exchange(post(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"));
    return headerOf(answer, "Mcp-Session-Id").value_or("");
  }
  // Returns everything up to and including the stream's opening comment, so later reads on the
  // same client begin with the first event or keep-alive. Accept names two types, which shows that
  // text/event-stream need not stand alone. The stream lasts only as long as the caller keeps the
  // client.
  std::string openStream(RawHttpClient& client, const std::string& session) {
    client.send("GET /mcp HTTP/1.1\r\nAccept: application/json, text/event-stream\r\nAuthorization: Bearer " +
                std::string(kToken) + "\r\nMcp-Session-Id: " + session + "\r\n\r\n");
    return client.readUntil(": vexa-mcp-sse\r\n\r\n", 3s);
  }

  // Made once, as the server's is, since a connection may outlive its test:
  // every call answers at once, but "slow" waits until the test lets it go.
  static base::Semaphore& slowRelease() {
    // Never deleted, so a request thread still waiting when the process ends does not find it
    // destroyed.
    static auto* release = new base::Semaphore;
    return *release;
  }
  static ToolRouter& router() {
    // Shared by all fixture tests and never deleted: a tool filter set through its session stays
    // in force for the tests that follow in the same process.
    static auto* made = new ToolRouter(liveToolServices(), [](ToolRouter&, const std::string& name, const json&) {
      // The limit lets the request thread go even if a test fails before it signals.
      if (name == "slow") slowRelease().wait(10s);
      return json{{"status", "ok"}, {"tool", name}};
    });
    return *made;
  }

  // Declared before server_ so that it is made first and destroyed last; the directory is there
  // for the server's whole life.
  testing::ScopedTempHome home_;
  // Port 0 lets the system choose a free port, so tests do not collide with each other or with a
  // running application; boundPort() tells which one it was.
  McpServer server_{0, kToken, router()};
};

// Out of descriptors, the server closes each newcomer at once instead of
// leaving it in the backlog, and takes new ones again as soon as it can.
// First of the fixture's tests, so no connection of another is still closing.
TEST_F(McpServerTest, OutOfDescriptorsClosesNewcomersAtOnceAndKeepsAccepting) {
  // Made before the limit falls, connected after: only the server lacks descriptors.
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Done while descriptors are still to be had: a line written later would need one.
  Log::flush();  // the log opens its file for each line
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free number, which is closed again at once and serves only as the mark
  // for the new limit.
  int lowestFree = ::dup(0);
  ::close(lowestFree);
  rlimit low = saved;
  // The limit is one above the highest number allowed. If the lowest free one is 20, the limit is
  // 24 and at most 20 to 23 can still be opened, so the loop below needs only a few fillers.
  low.rlim_cur = static_cast<rlim_t>(lowestFree + 4);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  // Opens until open() fails, which leaves the process, and the server within it, with no free
  // descriptor.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_.boundPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<bool> connected, reset;
  // The kernel completes the handshake from the listen backlog, so connect succeeds even though
  // the server cannot accept; what becomes of the connection shows only in the next loop.
  for (int fd : clients) connected.push_back(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  for (int fd : clients) {
    // A connection left waiting would be closed by its head deadline, not reset.
    pollfd p{fd, POLLIN, 0};
    char byte;
    // Only a reset counts. An orderly close would make recv return 0, and a connection left
    // waiting would run into the 20 s limit; both give false. The order matters: errno is read
    // only after recv has failed.
    reset.push_back(::poll(&p, 1, 20'000) == 1 && ::recv(fd, &byte, 1, 0) < 0 && errno == ECONNRESET);
  }
  // The descriptors and the old limit come back before any expectation, because the exchange at
  // the end needs a descriptor for its socket and the server needs one to accept it.
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (int fd : clients) ::close(fd);
  EXPECT_EQ(connected, std::vector<bool>(3, true));
  EXPECT_EQ(reset, std::vector<bool>(3, true));
  // A full answer after the shortage shows that the accept loop survived it.
  EXPECT_EQ(statusLine(exchange(post(kListBody))), "HTTP/1.1 200 OK");
}

// How the listener frames what arrives in pieces.
TEST_F(McpServerTest, FramesRequestsByBlankLineAndContentLength) {
  // Each connection ends with its answer, so a close shows the request was taken whole.
  const std::string head =
      "POST /mcp HTTP/1.1\r\nConnection: close\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n";
  // The body is 46 bytes long; the case with small reads cuts it into 5, 20 and 21.
  const std::string len = std::to_string(kListBody.size());
  // One character in two bytes. Content-Length counts bytes, so utf8Len is one more than the
  // number of characters in that body.
  const std::string e_acute = "\xc3\xa9";
  const std::string utf8Body = R"({"jsonrpc":"2.0","id":")" + e_acute + R"(","method":"tools/list"})";
  const std::string utf8Len = std::to_string(utf8Body.size());
  const std::string split = head + "Content-Length: " + utf8Len + "\r\n\r\n" + utf8Body;
  // The index just after the character's first byte, so neither piece is valid UTF-8 by itself. A
  // server that checked each read separately would refuse the request; it has to check the
  // assembled body.
  const std::size_t inside = split.find(e_acute) + 1;

  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool closeEarly;
    std::string expectStatus;  // "" = no answer and closed, "wait" = still open, no answer
    // Looked at only for 200 answers. The default is found in a tool list, so it shows that the
    // body was parsed and dispatched, since a JSON-RPC error also comes with status 200.
    std::string expectInBody = "\"tools\"";
  };
  // The last case announces one byte more than 64 MiB (67108864) and sends no body at all, so the
  // 413 has to come from the head alone. In the case with a length that is no number, the body is
  // taken as empty, which is why the answer is a parse error (-32700) under status 200.
  const std::vector<Case> cases = {
      {"head and body in separate reads", {head + "Content-Length: " + len + "\r\n\r\n", kListBody}, false,
       "HTTP/1.1 200 OK"},
      {"body in many small reads", {head + "Content-Length: " + len + "\r\n\r\n", kListBody.substr(0, 5),
                                    kListBody.substr(5, 20), kListBody.substr(25)}, false, "HTTP/1.1 200 OK"},
      {"header name in any case, blanks around the number",
       {head + "cOnTeNt-LeNgTh: \t " + len + " \t\r\n\r\n" + kListBody}, false, "HTTP/1.1 200 OK"},
      {"length that is no number counts as 0, leaving no body to parse",
       {head + "Content-Length: many\r\n\r\n" + kListBody}, false, "HTTP/1.1 200 OK", "-32700"},
      {"bytes past the announced length are not part of the body",
       {head + "Content-Length: " + len + "\r\n\r\n" + kListBody + "trailing"}, false, "HTTP/1.1 200 OK"},
      {"a character split across two reads", {split.substr(0, inside), split.substr(inside)}, false,
       "HTTP/1.1 200 OK"},
      {"lines ended by LF alone never complete", {"POST /mcp HTTP/1.1\nContent-Length: 0\n\n"}, false, "wait"},
      {"close in the middle of the body", {head + "Content-Length: " + len + "\r\n\r\n" + kListBody.substr(0, 10)},
       true, ""},
      {"bytes that are not UTF-8", {head + "Content-Length: 3\r\n\r\n\xff\xfe\xfd"}, false, ""},
      {"a request over 64 MiB", {head + "Content-Length: 67108865\r\n\r\n"}, false,
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(server_.boundPort());
    ASSERT_TRUE(client.connected());
    client.sendPieces(c.pieces);
    // Ends the sending side with 10 of the 46 announced bytes delivered; the server must drop the
    // fragment without an answer.
    if (c.closeEarly) client.finishSending();
    // The "wait" case expects silence, so it needs only a short limit; the others end with the
    // server's close, and 3 s is just their upper bound.
    std::string answer = client.readAll(c.expectStatus == "wait" ? 400ms : 3000ms);
    if (c.expectStatus == "wait") {
      EXPECT_EQ(answer, "");
      EXPECT_FALSE(client.closed());
    } else if (c.expectStatus.empty()) {
      EXPECT_EQ(answer, "");
      EXPECT_TRUE(client.closed());
    } else {
      EXPECT_EQ(statusLine(answer), c.expectStatus) << answer;
      EXPECT_TRUE(client.closed());
      if (c.expectStatus.ends_with("200 OK")) {
        EXPECT_NE(bodyOf(answer).find(c.expectInBody), std::string::npos);
      }
    }
  }
}

// Compares whole answers byte for byte, so the order of the headers, their spelling and the choice
// between closing and keeping the connection are all part of what is tested. A new header on these
// answers means changing the expected texts here.
TEST_F(McpServerTest, AnswersAuthenticationAndRoutingFailures) {
  // As long as the right token, so the refusal must come from the content and not from the length.
  const std::string bad = std::string("Authorization: Bearer ") + std::string(32, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string expected;  // the whole answer
  };
  // An answer after which the server closes. Content-Length is worked out from the body, so an
  // empty body gives 0.
  auto answer = [](int code, const char* reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
           "Access-Control-Expose-Headers: Mcp-Session-Id\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  // An answer after which the connection waits for the next request.
  auto kept = [](int code, const char* reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
           "Access-Control-Expose-Headers: Mcp-Session-Id\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: keep-alive\r\nKeep-Alive: timeout=60\r\n\r\n" + body;
  };
  const std::string unauthorized = answer(401, "Unauthorized", R"({"error":"unauthorized"})");
  const std::string forbidden = answer(403, "Forbidden", R"({"error":"forbidden origin"})");
  // Some cases fix the order of the checks. A foreign Host without a token gets 403 and not 401,
  // so Host comes before the token; another path gets 404 without a token, so the path does too.
  // The X-Note header holding /mcp shows that the path is read from the request line only. A bare
  // LF is refused as a malformed head before the session id is looked at, and the text after it
  // does not turn up in the answer.
  const std::vector<Case> cases = {
      {"no token", post(kListBody, "", ""), unauthorized},
      {"wrong token", post(kListBody, "", bad), unauthorized},
      {"token only in the body", post(std::string("Authorization: Bearer ") + kToken, "", ""), unauthorized},
      {"token followed by more text", post(kListBody, "", std::string("Authorization: Bearer ") + kToken + "x\r\n"),
       unauthorized},
      {"GET without token", "GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n", unauthorized},
      {"another path, no token asked", "GET /other HTTP/1.1\r\nX-Note: /mcp\r\n\r\n",
       answer(404, "Not Found", R"({"error":"not found"})")},
      {"no request line at all", "\r\n\r\n", answer(404, "Not Found", R"({"error":"not found"})")},
      {"a path that only begins with /mcp", post(kListBody).replace(5, 4, "/mcpx"),
       answer(404, "Not Found", R"({"error":"not found"})")},
      {"stream without the Accept it needs",
       "GET /mcp HTTP/1.1\r\nAccept: application/json\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n\r\n",
       answer(406, "Not Acceptable", R"({"error":"GET /mcp requires Accept: text/event-stream"})")},
      {"stream without a session",
       "GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\nMcp-Session-Id: \r\nAuthorization: Bearer " +
           std::string(kToken) + "\r\n\r\n",
       answer(400, "Bad Request", R"({"error":"missing Mcp-Session-Id header"})")},
      {"stream for an unknown session",
       "GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\nMcp-Session-Id: nope\r\nAuthorization: Bearer " +
           std::string(kToken) + "\r\n\r\n",
       answer(404, "Not Found", R"({"error":"unknown session"})")},
      {"a session id not of the minted form", post(kListBody, "Mcp-Session-Id: nope\r\n"),
       kept(400, "Bad Request", R"({"error":"invalid Mcp-Session-Id header"})")},
      {"a bare LF inside a header value",
       post(kListBody, "Mcp-Session-Id: " + std::string(kUnknownSession) + "\nSet-Cookie: x=1\r\n"),
       answer(400, "Bad Request", R"({"error":"malformed request head"})")},
      {"a bare CR inside a header value", post(kListBody, "X-Note: a\rb\r\n"),
       answer(400, "Bad Request", R"({"error":"malformed request head"})")},
      {"a foreign Host, even with the token", post(kListBody).replace(26, 9, "evil.example.com"), forbidden},
      {"a foreign Host without a token", "GET /mcp HTTP/1.1\r\nHost: evil.example.com:19820\r\n\r\n", forbidden},
      {"a foreign Origin", post(kListBody, "Origin: http://evil.example.com\r\n"), forbidden},
      {"a loopback Origin over https", post(kListBody, "Origin: https://127.0.0.1\r\n"), forbidden},
      {"the opaque Origin of a sandboxed page", post(kListBody, "Origin: null\r\n"), forbidden},
      {"a preflight from a foreign page", "OPTIONS /mcp HTTP/1.1\r\nOrigin: http://evil.example.com\r\n\r\n",
       forbidden},
      {"a body that is no JSON",
       post("{not json"), kept(200, "OK", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})")},
      {"a batch", post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"),
       kept(200, "OK", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})")},
      {"notification accepted with no content",
       post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), kept(202, "Accepted", "")},
      {"the client's response accepted with no content", post(R"({"jsonrpc":"2.0","id":3,"result":{}})"),
       kept(202, "Accepted", "")},
      {"a client that closes after its request", post(R"({"jsonrpc":"2.0","method":"notifications/x"})", "Connection: close\r\n"),
       answer(202, "Accepted", "")},
      {"an HTTP/1.0 client that does not ask to keep the connection",
       post(R"({"jsonrpc":"2.0","method":"notifications/x"})").replace(10, 8, "HTTP/1.0"), answer(202, "Accepted", "")},
      {"another method on /mcp", "PUT /mcp HTTP/1.1\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n\r\n",
       answer(404, "Not Found", R"({"error":"not found"})")},
      {"DELETE without a session", "DELETE /mcp HTTP/1.1\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n\r\n",
       kept(400, "Bad Request", R"({"error":"missing Mcp-Session-Id header"})")},
      {"DELETE without the token",
       "DELETE /mcp HTTP/1.1\r\nMcp-Session-Id: " + std::string(kUnknownSession) + "\r\n\r\n", unauthorized},
      {"preflight for any path, no token",
       "OPTIONS /anything HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, DELETE, OPTIONS\r\n"
       "Access-Control-Allow-Headers: Content-Type, Authorization, Mcp-Session-Id, Accept\r\n"
       "Access-Control-Expose-Headers: Mcp-Session-Id\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(c.request), c.expected);
  }
}

// The counterpart of the forbidden cases: loopback names pass in any case, with or without a port,
// and an Origin passes over plain http.
TEST_F(McpServerTest, LoopbackHostsAndOriginsPass) {
  const std::vector<std::string> heads = {
      "Host: localhost:19820\r\n",
      "Host: LOCALHOST\r\n",
      "Host: [::1]:8080\r\nOrigin: http://[::1]:8080\r\n",
      "Origin: http://localhost:5173\r\n",
      "Origin: http://127.0.0.1\r\n",
  };
  for (const auto& head : heads) {
    SCOPED_TRACE(head);
    std::string request = post(kListBody, head);
    // Takes out the 17 bytes of the Host line that post() writes, so the case's own Host is the
    // only one. Heads that hold just an Origin keep the default Host.
    if (head.starts_with("Host")) request.replace(request.find("Host: 127.0.0.1\r\n"), 17, "");
    EXPECT_EQ(statusLine(exchange(request)), "HTTP/1.1 200 OK");
  }
}

// A refusal never waits for the body: a client that announces 60 MiB and
// stalls is answered as soon as its head is read.
TEST_F(McpServerTest, RefusesBeforeReadingTheBody) {
  // 62914560 is 60 MiB, below the 64 MiB limit, so none of these refusals can be the 413 for size.
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 62914560\r\n";
  // Each request fails one check only: the first lacks the token, while the other two carry it and
  // fail on the path or the Origin.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {head + "\r\n", "HTTP/1.1 401 Unauthorized"},
      {"POST /other HTTP/1.1\r\nAuthorization: Bearer " + std::string(kToken) + "\r\nContent-Length: 62914560\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
      {head + "Origin: http://evil.example.com\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(status);
    RawHttpClient client(server_.boundPort());
    // Sends 256 KiB of the announced 60 MiB and then nothing more; a server that waited for the
    // rest would not answer in time.
    client.send(request + std::string(256 << 10, 'x'));
    // Started after the send, so the measured second covers the wait for the answer and not the
    // writing of 256 KiB.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(statusLine(client.readUntil("\r\n", 2s)), status);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
}

TEST_F(McpServerTest, SchemeAndTokenInAnyCaseAndQueryStringsPass) {
  // Only the letters a to f change. The header line below also varies the case of its name and
  // scheme and has extra blanks on both sides of the token.
  std::string upper = kToken;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  auto answer = exchange(post(kListBody, "", "authorization:   BEARER " + upper + "  \r\n"));
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
  auto withQuery = post(kListBody).replace(5, 4, "/mcp?client=test");
  EXPECT_EQ(statusLine(exchange(withQuery)), "HTTP/1.1 200 OK");
}

// Follows the session header through its cases: ignored on initialize, echoed when known, left out
// when the client sent none, and refused when never issued.
TEST_F(McpServerTest, InitializeMintsAFreshSessionAndOtherCallsEchoTheirsOrAreRefused) {
  // "mine" does not have the minted form and would bring a 400 on another call; initialize ignores
  // it and mints an id of its own.
  auto answer = exchange(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", "Mcp-Session-Id: mine\r\n"));
  auto minted = headerOf(answer, "Mcp-Session-Id");
  ASSERT_TRUE(minted);
  // The form of a version 4 UUID: the third group must begin with 4.
  EXPECT_TRUE(std::regex_match(*minted, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
  EXPECT_NE(initialize(), *minted);

  // With the header given twice the first one counts; "second" is no valid id and would be
  // refused.
  answer = exchange(post(kListBody, "Mcp-Session-Id: " + *minted + "\r\nMcp-Session-Id: second\r\n"));
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(headerOf(answer, "Mcp-Session-Id"), *minted);
  EXPECT_EQ(headerOf(exchange(post(kListBody)), "Mcp-Session-Id"), std::nullopt);

  // An id never issued is not served, and not echoed.
  answer = exchange(post(kListBody, "Mcp-Session-Id: " + std::string(kUnknownSession) + "\r\n"));
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(bodyOf(answer), R"({"error":"unknown session"})");
  EXPECT_EQ(headerOf(answer, "Mcp-Session-Id"), std::nullopt);
}

// Two streams share one session and a third has another, so a broadcast must reach several streams
// of a session as well as several sessions.
TEST_F(McpServerTest, EventStreamsReceiveEveryBroadcastAndDetachOnClose) {
  std::string first = initialize(), second = initialize();
  ASSERT_NE(first, second);
  RawHttpClient a(server_.boundPort()), b(server_.boundPort()), c(server_.boundPort());
  std::string handshake = openStream(a, first);
  EXPECT_EQ(handshake,
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache, no-transform\r\n"
            "Connection: keep-alive\r\nAccess-Control-Allow-Origin: *\r\n"
            "Access-Control-Expose-Headers: Mcp-Session-Id\r\nMcp-Session-Id: " + first +
            "\r\n\r\n: vexa-mcp-sse\r\n\r\n");
  openStream(b, first);
  openStream(c, second);
  std::this_thread::sleep_for(100ms);  // attach follows the handshake write
  EXPECT_NE(logText().find("SSE attached to " + first + " (total: 2)"), std::string::npos);

  // Changing the filter on the shared router is what sends the event; no client asks for it.
  router().session().setActiveToolFilter(tools::ToolFilter{"code"});
  // Pins the exact bytes, including the slashes escaped as \/, which JSON reads as plain slashes.
  // The blank line ends the event.
  const std::string event = "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications\\/tools\\/list_changed\"}\n\n";
  for (auto* client : {&a, &b, &c}) EXPECT_EQ(client->readUntil("\n\n", 2s), event);

  // Setting the same filter again still tells every client.
  router().session().setActiveToolFilter(tools::ToolFilter{"code"});
  // Read on one stream only; the second event stays unread on a and b, which the rest of the test
  // does not read again.
  EXPECT_EQ(c.readUntil("\n\n", 2s), event);

  // The client ends its sending side only, and the server must take that as the end of the stream
  // and detach it.
  c.finishSending();
  c.readAll(500ms);
  std::this_thread::sleep_for(100ms);
  // The registry serves the whole process, so the count of 2, for a and b, also requires that no
  // stream of an earlier test is still attached.
  EXPECT_EQ(StreamableHTTPRegistry::shared().allSSEConnections().size(), 2u);
  auto log = logText();
  auto detached = "SSE detached from " + second;
  ASSERT_NE(log.find(detached), std::string::npos);
  // First and last occurrence are the same, so the detachment was logged exactly once, even if
  // both a read and a write noticed the close.
  EXPECT_EQ(log.find(detached), log.rfind(detached));
}

TEST_F(McpServerTest, OpenStreamsGetKeepAlives) {
  // Set before the stream opens, so the wait for two keep-alives takes a fraction of a second
  // instead of two full 15 s intervals.
  StreamableHTTPRegistry::shared().setKeepaliveInterval(150ms);
  std::string session = initialize();
  RawHttpClient client(server_.boundPort());
  openStream(client, session);
  // Two in a row show that the timer is set again after it fires; the comparison also rules out
  // anything sent between them.
  std::string received = client.readUntil(": keepalive\n\n: keepalive\n\n", 3s);
  EXPECT_EQ(received, ": keepalive\n\n: keepalive\n\n");
  // Put back because the registry outlives this test: at 150 ms, keep-alives would mix into the
  // exact event texts that other tests expect.
  StreamableHTTPRegistry::shared().setKeepaliveInterval(15s);
}

// Forty calls block inside the tool while an ordinary request must still be answered, so a small
// fixed number of request threads would fail here.
TEST_F(McpServerTest, ALongToolCallDoesNotHoldUpOthers) {
  std::vector<std::unique_ptr<RawHttpClient>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawHttpClient>(server_.boundPort()));
    slow.back()->send(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})"));
  }
  EXPECT_EQ(statusLine(exchange(post(kListBody))), "HTTP/1.1 200 OK");
  // One signal for each call. The semaphore keeps its count, so a call that has not reached its
  // wait yet still finds its signal.
  for (int i = 0; i < 40; ++i) slowRelease().signal();
  for (auto& client : slow) EXPECT_EQ(statusLine(client->readAnswer(10s)), "HTTP/1.1 200 OK");
}

// One connection carries a client's whole conversation, pipelined requests
// included, until the client says it is done.
TEST_F(McpServerTest, KeepsTheConnectionForTheNextRequest) {
  RawHttpClient client(server_.boundPort());
  client.send(post(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"));
  // The connection stays open, so the end of an answer has to be found from its framing and not
  // from a close; reading to the end would only run out the time.
  std::string answer = client.readAnswer();
  auto session = headerOf(answer, "Mcp-Session-Id");
  ASSERT_TRUE(session) << answer;
  const std::string withSession = "Mcp-Session-Id: " + *session + "\r\n";

  client.send(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", withSession));
  EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 202 Accepted");
  for (int i = 0; i < 5; ++i) {
    client.send(post(kListBody, withSession));
    answer = client.readAnswer();
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(bodyOf(answer).find("\"tools\""), std::string::npos);
  }
  // Two requests in one write, the second split from the first mid-head.
  std::string ping = post(R"({"jsonrpc":"2.0","id":"p","method":"ping"})", withSession);
  // The first 20 bytes of the ping are exactly its request line with the line end. They arrive
  // behind a complete request, so the server must keep them while it answers that one and then
  // join them to the rest.
  client.sendPieces(std::vector<std::string>{post(kListBody, withSession) + ping.substr(0, 20), ping.substr(20)});
  EXPECT_NE(bodyOf(client.readAnswer()).find("\"tools\""), std::string::npos);
  // Answers come in the order of the requests, and the string id comes back as a string.
  EXPECT_EQ(bodyOf(client.readAnswer()), R"({"id":"p","jsonrpc":"2.0","result":{}})");

  client.send(post(kListBody, withSession + "Connection: close\r\n"));
  answer = client.readAnswer();
  EXPECT_EQ(headerOf(answer, "Connection"), "close");
  // Nothing may follow the last answer; the close itself is checked next.
  EXPECT_EQ(client.readAll(2000ms), "");
  EXPECT_TRUE(client.closed());
}

// Kept-alive connections wait on the connection table's context: hundreds of
// them, each answered once, hold no thread of their own.
TEST_F(McpServerTest, IdleKeptAliveConnectionsHoldNoThread) {
  // Reads the thread count of the whole process, server and test alike, from Linux's /proc; -1
  // means it could not be read.
  auto threads = [] {
    auto status = base::readFile("/proc/self/status").value_or("");
    std::smatch m;
    return std::regex_search(status, m, std::regex("Threads:\\s+(\\d+)")) ? std::stoi(m[1].str()) : -1;
  };
  exchange(post(kListBody));  // the request threads' first
  int before = threads();
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  // Both ends of each connection are in this process, so 300 clients take 600 descriptors; a
  // higher count has to fit the descriptor limit.
  for (int i = 0; i < 300; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(server_.boundPort()));
    clients.back()->send(post(kListBody));
    ASSERT_EQ(statusLine(clients.back()->readAnswer()), "HTTP/1.1 200 OK") << i;
  }
  // A thread for each connection would add 300. The margin leaves room for a few request threads
  // started meanwhile.
  EXPECT_LT(threads() - before, 8);
  // A second request on each shows that the connections were really kept and not quietly closed,
  // which would also have kept the thread count low.
  for (auto& client : clients) {
    client->send(post(kListBody));
    EXPECT_EQ(statusLine(client->readAnswer()), "HTTP/1.1 200 OK");
  }
}

// DELETE ends the session: its streams close, and its id is refused from then on.
TEST_F(McpServerTest, DeleteEndsTheSessionAndItsStreams) {
  std::string ended = initialize(), kept = initialize();
  RawHttpClient stream(server_.boundPort()), other(server_.boundPort());
  ASSERT_NE(openStream(stream, ended), "");
  ASSERT_NE(openStream(other, kept), "");
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  // Sends each DELETE over its own connection, so ending a session does not depend on the
  // connection that opened it or carries its stream.
  auto remove = [&](const std::string& id) {
    return exchange("DELETE /mcp HTTP/1.1\r\n" + auth + "Mcp-Session-Id: " + id + "\r\n\r\n");
  };
  EXPECT_EQ(statusLine(remove(ended)), "HTTP/1.1 200 OK");
  // Returns once the server has closed the stream; the 2 s are the limit for a server that does
  // not.
  stream.readAll(2000ms);
  EXPECT_TRUE(stream.closed());

  struct Case {
    const char* name;
    std::string answer;
  };
  // The requests are sent here, in the order listed, while the array is filled; the loop only
  // compares the answers. The notification matters because it would otherwise get a 202 with no
  // body, and a client must learn that its session is gone.
  const Case cases[] = {
      {"a call", exchange(post(kListBody, "Mcp-Session-Id: " + ended + "\r\n"))},
      {"a notification", exchange(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                       "Mcp-Session-Id: " + ended + "\r\n"))},
      {"a second DELETE", remove(ended)},
      {"a stream", exchange("GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\n" + auth + "Mcp-Session-Id: " + ended +
                            "\r\n\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusLine(c.answer), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(bodyOf(c.answer), R"({"error":"unknown session"})");
  }
  // The other session and its stream live on.
  EXPECT_EQ(statusLine(exchange(post(kListBody, "Mcp-Session-Id: " + kept + "\r\n"))), "HTTP/1.1 200 OK");
  // Sends the list_changed event the surviving stream waits for, and also clears a filter an
  // earlier test may have left on the shared router.
  router().session().setActiveToolFilter(std::nullopt);
  EXPECT_NE(other.readUntil("\n\n", 2s).find("list_changed"), std::string::npos);
  EXPECT_FALSE(other.closed());
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// A connection may still be closing when its server goes away; ending the
// server must not pull the ground from under that connection's thread.
TEST(McpServerLifetimeTest, ConnectionsOutliveTheirServer) {
  testing::ScopedTempHome home;
  // Held by pointer so that the test can end the server at a chosen moment while its clients stay
  // connected.
  auto server = std::make_unique<McpServer>(0, kToken);
  server->start();
  ASSERT_NE(server->boundPort(), 0);
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<RawHttpClient>(server->boundPort()));
  // Give the server time to accept them; a connection still in the backlog
  // when the listener closes is reset, which proves nothing here.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Destroys the server with the accepted connections open and their requests not yet sent, so the
  // answers below must come from state that the connections keep alive themselves.
  server.reset();
  int answered = 0;
  for (auto& client : clients) {
    // A preflight needs neither token nor session and has no body, so the answer tests only that
    // the connection still works.
    client->send("OPTIONS /mcp HTTP/1.1\r\n\r\n");
    if (client->readAll().rfind("HTTP/1.1 200 OK", 0) == 0) ++answered;
  }
  // One answer is enough to show that a connection outlived its server; asking for all four would
  // make the test depend on how many were accepted within the second.
  EXPECT_GE(answered, 1);
}

}  // namespace
}  // namespace vexa
