// The real vexa-bridge against a scripted endpoint on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/file_util.h"
#include "base/json.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "bridge_process.h"
#include "stub_server.h"

namespace vexa::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kBridge = fs::path(vexa::testing::binDir()) / "vexa-bridge";

// Replaces the whole file, so a test may call it again to override the fixture's config, provided
// it does so before starting its bridge. A failed ASSERT here only returns from this helper; the
// test itself goes on.
void writeConfig(const fs::path& home, const json& config) {
  fs::create_directories(home / ".vexa");
  ASSERT_TRUE(base::writeFileAtomically(home / ".vexa/config.json", config.dump(2), 0600));
}

// A missing line is recorded as a failure and becomes JSON null, so a caller can go on to index
// the result without dereferencing an empty optional.
json parsed(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value());
  return line ? json::parse(*line) : json();
}

// Gives "" for a body that is not JSON, is not an object or has no method. Handlers that are sent
// broken lines use it to choose an answer where json::parse would throw.
std::string methodOf(const StubRequest& request) {
  auto body = base::parseJson(request.body);
  return body && body->is_object() ? body->value("method", "") : "";
}

// A copy of the bridge in a folder of its own, beside a stand-in for vexa
// that only counts its launches, so no real server is ever started.
struct BridgeWithFakeServer {
  // Members are initialised in the order of declaration, so dir must stay ahead of the two paths
  // built from it.
  fs::path dir = *base::makeTempDir("vexa-bridge-bin-");
  fs::path bridge = dir / "vexa-bridge";
  fs::path launches = dir / "launches";

  BridgeWithFakeServer() {
    fs::copy_file(kBridge, bridge);
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before anything can run it. It finds its folder through $0 and appends one line to launches
    // per run.
    std::ofstream(dir / "vexa") << "#!/bin/sh\necho launched >> \"$(dirname \"$0\")/launches\"\n";
    // A newly written file has no execute permission, and without it the script could not be
    // launched.
    fs::permissions(dir / "vexa", fs::perms::owner_all);
  }
  ~BridgeWithFakeServer() { fs::remove_all(dir); }

  // Before the first launch the file does not exist; the stream then fails to open, the loop never
  // runs and the count is 0.
  int launchCount() {
    std::ifstream in(launches);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Returns once at least n launches are recorded, so it does not notice extra ones. A test that
  // needs an exact number checks launchCount() at its end.
  bool waitForLaunches(int n, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (launchCount() < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

class BridgeStubTest : public ::testing::Test {
 protected:
  ScopedTempHome home;
  StubServer server;

  // The stub is a member and already has its port by the time SetUp runs, so the config can name
  // it before a test starts its bridge.
  void SetUp() override { writeConfig(home.path(), {{"token", "tok-123"}, {"port", server.port()}}); }
};

TEST_F(BridgeStubTest, ForwardsLinesOneAtATimeWhateverTheirFraming) {
  server.setPostHandler([](const StubRequest& request) {
    auto body = json::parse(request.body);
    // Holding back the first answer gives a bridge that posts without waiting time to send the
    // second line early, which the comparison of receivedAt with answeredAt below would reveal.
    if (body["id"] == 1) std::this_thread::sleep_for(300ms);
    json reply = {{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", {{"echo", body["method"]}}}};
    return StubServer::response(200, reply.dump(4));  // pretty, to be compacted
  });
  BridgeProcess bridge({kBridge}, home.path());

  // Two complete lines in a single write, which must still become two requests.
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"first\"}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"second\"}\n");
  // One line in two writes; the pause lets the bridge read the first half by itself, so it has to
  // keep it until the rest arrives.
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":3,");
  std::this_thread::sleep_for(200ms);
  bridge.send("\"method\":\"split\"}\n");
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"crlf\"}\r\n");
  // An empty line, a line of spaces, one of a tab and a carriage return, and one starting with
  // bytes that are not valid UTF-8. None of them may reach the server or produce output.
  bridge.send("\n   \n\t\r\n\xff\xfe{\"id\":99}\n");
  // This line has no line feed when the input closes, so it is never sent and id 5 gets no reply.
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"unterminated\"}");

  const std::vector<std::string> methods = {"first", "second", "split", "crlf"};
  for (size_t i = 0; i < methods.size(); ++i) {
    // For i = 0 this is {"id":1,"jsonrpc":"2.0","result":{"echo":"first"}}. The comparison is of
    // exact text, so the stub's indented reply must come out as one line without spaces.
    std::string expected = "{\"id\":" + std::to_string(i + 1) + ",\"jsonrpc\":\"2.0\",\"result\":{\"echo\":\"" +
                           methods[i] + "\"}}";
    EXPECT_EQ(bridge.readLine(), expected);
  }
  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The halves were joined with nothing between them, and in the next body the carriage return
  // before the line feed is gone.
  EXPECT_EQ(requests[2].body, "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"split\"}");
  EXPECT_EQ(requests[3].body, "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"crlf\"}");
  EXPECT_GE(requests[1].receivedAt, requests[0].answeredAt) << "the second line went out before the first was answered";
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/mcp");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-123");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    EXPECT_EQ(r.headers.at("accept"), "application/json, text/event-stream");
    // The stub never handed out a session id, so there is none to send. The count of four also
    // shows that no event stream was opened.
    EXPECT_FALSE(r.headers.count("mcp-session-id"));
  }
  EXPECT_EQ(bridge.pendingStdout(100ms), "");
  EXPECT_EQ(bridge.stderrText(100ms), "");
}

TEST_F(BridgeStubTest, SessionIdOpensOneEventStreamAndANewIdReplacesIt) {
  server.setPostHandler([](const StubRequest& request) {
    auto body = json::parse(request.body);
    // The method picks the session id of the answer: "switch" moves to s2, "again" to s3, and
    // other methods stay on s1.
    const std::map<std::string, std::string> newSessions = {{"switch", "s2"}, {"again", "s3"}};
    auto it = newSessions.find(body["method"]);
    std::string session = it == newSessions.end() ? "s1" : it->second;
    // A message without an id gets an empty 204, yet the answer still names the session.
    if (!body.contains("id")) return StubServer::response(204, "", {{"Mcp-Session-Id", session}});
    json reply = {{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", json::object()}};
    return StubServer::response(200, reply.dump(), {{"Mcp-Session-Id", session}});
  });
  BridgeProcess bridge({kBridge}, home.path());
  // Polls for up to 200 x 10 ms, about 2 s, and returns the count it reached, so a failed
  // assertion shows how many streams there were.
  auto waitForStreams = [&](size_t n) {
    for (int i = 0; i < 200 && server.streamCount() < n; ++i) std::this_thread::sleep_for(10ms);
    return server.streamCount();
  };

  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
  EXPECT_EQ(parsed(bridge.readLine())["id"], 1);
  ASSERT_EQ(waitForStreams(1), 1u);
  // Nothing else has been sent since initialize, so the last request is the GET that opened the
  // stream.
  auto get = server.requests().back();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.headers["accept"], "text/event-stream");
  EXPECT_EQ(get.headers["mcp-session-id"], "s1");
  EXPECT_EQ(get.headers["authorization"], "Bearer tok-123");

  // The opening comment ends with CRLF pairs, so it joins the next event.
  server.writeToStream(0, ": vexa-mcp-sse\r\n\r\n");
  server.writeToStream(0, "data: {\"jsonrpc\": \"2.0\",  \"method\": \"notifications/tools/list_changed\"}\n\n");
  // The event is written out again as compact JSON: the extra spaces are gone and each slash is
  // escaped as \/.
  EXPECT_EQ(bridge.readLine(), "{\"jsonrpc\":\"2.0\",\"method\":\"notifications\\/tools\\/list_changed\"}");
  // A comment and an event whose data is only spaces produce no line. The third event breaks off
  // inside the field name "data", so the bridge must keep an incomplete line between reads.
  server.writeToStream(0, ": keepalive\n\ndata:    \n\ndata: [1,\nda");
  server.writeToStream(0, "ta:  2]  \n\ndata: plain text\n\n");
  // The two data lines joined by a line feed form one JSON array, which comes out as [1,2]. Data
  // that is not JSON is passed on as plain text.
  EXPECT_EQ(bridge.readLine(), "[1,2]");
  EXPECT_EQ(bridge.readLine(), "plain text");

  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(parsed(bridge.readLine())["id"], 2);
  bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");  // 204: silence
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"switch\"}\n");
  EXPECT_EQ(parsed(bridge.readLine())["id"], 3);
  ASSERT_EQ(waitForStreams(2), 2u) << "a repeated id must not reopen the stream; a new one must";
  EXPECT_EQ(server.requests().back().headers["mcp-session-id"], "s2");
  // Moving to s2 also makes the bridge hang up the stream of s1, so one stream is open at a time.
  EXPECT_TRUE(server.waitForStreamClosedByPeer(0, 3s));
  // The requests so far are initialize, the GET for s1, ping, the notification, switch and the GET
  // for s2. Index 3 is therefore the notification, the second POST after the id was given out.
  EXPECT_TRUE(server.requests()[3].headers.count("mcp-session-id")) << "later requests carry the id";

  server.closeStream(1);  // an orderly end: no message, no reconnect
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"again\"}\n");
  EXPECT_EQ(parsed(bridge.readLine())["id"], 4);
  ASSERT_EQ(waitForStreams(3), 3u);
  // Unlike the orderly end of stream 1, a reset counts as an error and is reported on standard
  // error.
  server.resetStream(2);
  EXPECT_TRUE(bridge.waitForStderr("SSE closed: ", 5s));

  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
  // Still three: neither the stream that ended nor the one that was reset has been opened again.
  EXPECT_EQ(server.streamCount(), 3u);
  const std::string& err = bridge.stderrText(200ms);
  // rfind with position 0 matches only at the start. Together with the single line feed this shows
  // that replacing stream 0 and closing stream 1 logged nothing.
  EXPECT_EQ(err.rfind("[vexa-bridge] SSE closed: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(bridge.pendingStdout(100ms), "");
}

// Vexa restarted under the bridge and forgot every session. A client that
// opened its session gets a new one opened the same way, unseen by it, and
// the event stream with it; the line of a client that never opened one goes
// again without the stale id.
TEST_F(BridgeStubTest, AnUnknownSessionIsOpenedAgainAsTheClientOpenedIt) {
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})";
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const std::string minting = R"({"jsonrpc":"2.0","id":1,"method":"mint"})";  // an id without initialize
  // Each row is a client's opening and what must follow the restart. In the first, tools/list goes
  // out with the dead s1 and is refused, both opening lines are replayed to obtain s2, and the
  // line is repeated with s2. The last entry is the client's second call, which needs no recovery.
  struct Case {
    const char* name;
    std::vector<std::string> opening;
    bool initializeRefused;
    std::vector<std::string> posts;  // "method@session" from the first line after the restart
    std::string newStream;
    std::string message;
  } cases[] = {
      {"initialize and initialized", {initialize, initialized}, false,
       {"tools/list@s1", "initialize@", "notifications/initialized@s2", "tools/list@s2", "tools/list@s2"}, "s2",
       "session unknown to Vexa; opening a new one\n"},
      {"initialize alone", {initialize}, false, {"tools/list@s1", "initialize@", "tools/list@s2", "tools/list@s2"},
       "s2", "session unknown to Vexa; opening a new one\n"},
      {"never initialized", {minting}, false, {"tools/list@s1", "tools/list@", "tools/list@"}, "",
       "session unknown to Vexa; sending without it\n"},
      {"the new initialize refused", {initialize, initialized}, true,
       {"tools/list@s1", "initialize@", "tools/list@", "tools/list@"}, "",
       "session unknown to Vexa; opening a new one\n[vexa-bridge] Vexa opened no new session\n"},
  };

  // Vexa's session rules: an initialize mints an id, a named id must be live.
  std::mutex mutex;
  // The stub's handler and the test body both use these three variables, so each access holds the
  // mutex.
  std::set<std::string> live;
  int minted = 0;
  bool refuseInitialize = false;
  server.setPostHandler([&](const StubRequest& request) {
    std::lock_guard lock(mutex);
    auto body = json::parse(request.body);
    std::string method = body.value("method", "");
    std::map<std::string, std::string> headers;
    // Refused before an id is minted, so the bridge has no session to go on with and must send the
    // waiting line without one.
    if (method == "initialize" && refuseInitialize) return StubServer::response(500, "{}");
    if (method == "initialize" || method == "mint") {
      // The counter is raised first, so the first id is s1. A restart clears the live ids but not
      // the counter, which makes the next id s2 and tells it apart from the stale one.
      headers["Mcp-Session-Id"] = "s" + std::to_string(++minted);
      live.insert(headers["Mcp-Session-Id"]);
    } else if (auto named = request.headers.find("mcp-session-id"); named != request.headers.end()) {
      // Only a request that names a dead session gets 404. One that names none is answered
      // normally, and its answer carries no session id.
      if (!live.count(named->second)) return StubServer::response(404, R"({"error":"unknown session"})");
      headers["Mcp-Session-Id"] = named->second;
    }
    if (!body.contains("id")) return StubServer::response(202, "", headers);
    json reply = {{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", {{"method", method}}}};
    return StubServer::response(200, reply.dump(), headers);
  });
  // The session ids of the event streams opened from request number `from` on.
  auto streamsFrom = [&](size_t from) {
    // Works on a snapshot of the request log and keeps the order of arrival, so the result can be
    // compared with the expected list directly.
    std::vector<std::string> sessions;
    auto requests = server.requests();
    for (size_t i = from; i < requests.size(); ++i)
      if (requests[i].method == "GET") sessions.push_back(requests[i].headers["mcp-session-id"]);
    return sessions;
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      // One handler serves all the cases; starting again from zero makes each case's first session
      // s1, as its expected posts assume.
      live.clear();
      minted = 0;
      refuseInitialize = false;
    }
    // The request log grows from case to case, so positions are counted from here.
    size_t begin = server.requests().size();
    BridgeProcess bridge({kBridge}, home.path());
    for (const auto& line : c.opening) {
      bridge.send(line + "\n");
      // The initialized notification has no id and gets no reply; reading after it would only wait
      // for the time limit.
      if (line != initialized) {
        EXPECT_EQ(parsed(bridge.readLine())["id"], 1);
      }
    }
    // Every opening line and the event stream have arrived before the restart.
    ASSERT_TRUE(server.waitForRequests(begin + c.opening.size() + 1, 2s));
    // Requests from this index on belong to the time after the restart. For the first row that is
    // three past begin: two opening lines and one GET.
    size_t restart = server.requests().size();
    {
      std::lock_guard lock(mutex);
      // Forgetting the live ids is the whole restart: the stub keeps listening, so the bridge sees
      // a 404 and not a lost connection.
      live.clear();
      refuseInitialize = c.initializeRefused;
    }
    // The first call meets the stale session and sets off the recovery. The second shows that its
    // outcome lasts, whether that is the new id or none.
    for (int id : {2, 3}) {
      bridge.send("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/list\"}\n");
      EXPECT_EQ(parsed(bridge.readLine()), (json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"method", "tools/list"}}}}));
    }
    std::vector<std::string> newStreams;
    if (!c.newStream.empty()) newStreams.push_back(c.newStream);
    // When no stream is expected the loop ends at once; the comparison after the bridge has exited
    // still catches one that was opened.
    for (int i = 0; i < 200 && streamsFrom(restart).size() < newStreams.size(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(bridge.pendingStdout(100ms), "") << "the bridge's own initialize was answered to the client";
    bridge.closeStdin();
    EXPECT_EQ(bridge.waitExit(5s), 0);

    std::vector<std::string> posts;
    auto requests = server.requests();
    for (size_t i = restart; i < requests.size(); ++i) {
      auto& r = requests[i];
      if (r.method != "POST") continue;
      // Gives "tools/list@s2" for a request with a session and "initialize@" for one without.
      posts.push_back(methodOf(r) + "@" + (r.headers.count("mcp-session-id") ? r.headers["mcp-session-id"] : ""));
      if (methodOf(r) == "initialize") {
        EXPECT_EQ(r.body, initialize) << "not the client's own initialize";
      }
    }
    EXPECT_EQ(posts, c.posts);
    EXPECT_EQ(streamsFrom(restart), newStreams);
    // The first prefix is added here. The row that logs two lines carries the second prefix inside
    // its message.
    EXPECT_EQ(bridge.stderrText(200ms), "[vexa-bridge] " + c.message);
  }
}

TEST_F(BridgeStubTest, ErrorStatusAnswersWithTheRequestsOwnId) {
  server.setPostHandler([](const StubRequest& request) {
    // Both the notification and the line that is not JSON fall through to the 401, since their
    // methods match neither special case.
    std::string method = methodOf(request);
    if (method == "text") return StubServer::response(200, "not json, as it came");
    if (method == "empty") return StubServer::response(200, "");
    return StubServer::response(401, "{\"error\":\"unauthorized\"}");
  });
  BridgeProcess bridge({kBridge}, home.path());

  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/list\"}\n");
  EXPECT_EQ(parsed(bridge.readLine()),
            json::parse(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"Vexa returned HTTP 401"}})"));
  // Neither this notification nor the broken line after it has an id to answer, so their 401s
  // appear on standard error only.
  bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  bridge.send("not json at all\n");
  // An id that is present but null is still answered, unlike one that is absent.
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"tools/list\"}\n");
  EXPECT_EQ(parsed(bridge.readLine()),
            json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Vexa returned HTTP 401"}})"));
  // An empty body with status 200 writes no line, not even a blank one: the next line read belongs
  // to the request after it.
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":\"e\",\"method\":\"empty\"}\n");
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":\"t\",\"method\":\"text\"}\n");
  EXPECT_EQ(bridge.readLine(), "not json, as it came");

  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
  std::string statusLine = "[vexa-bridge] POST status 401\n";
  // One status line for each 401: id 7, the notification, the broken line and the null id.
  EXPECT_EQ(bridge.stderrText(200ms), statusLine + statusLine + statusLine + statusLine);
}

// JSON nested far past any real message, in a request line or in a reply,
// passes through without being taken apart.
TEST_F(BridgeStubTest, SurvivesJsonNestedTooDeep) {
  // 200000 opening and as many closing brackets make a single line of 400000 bytes that is valid
  // JSON.
  const std::string deepReply = std::string(200000, '[') + std::string(200000, ']');
  server.setPostHandler([&](const StubRequest& request) {
    if (methodOf(request) == "deep") return StubServer::response(200, deepReply);
    return StubServer::response(401, "{\"error\":\"unauthorized\"}");
  });
  BridgeProcess bridge({kBridge}, home.path());

  // Refused by the server; the error line would echo an id it cannot hold.
  bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"id\":" + std::string(100000, '[') +
              std::string(100000, ']') + "}\n");
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"deep\"}\n");
  // This being the next line shows that the refused request before it wrote nothing to standard
  // output.
  EXPECT_EQ(bridge.readLine(), deepReply);
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
  // An ordinary refusal is still answered with its own id, so the bridge keeps working after both
  // deep values.
  EXPECT_EQ(parsed(bridge.readLine())["id"], 2);

  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
}

// A line past the server's 64 MiB limit never leaves the bridge; its client
// hears -32600 for that id (written last, as the SDK writes it), and the next
// line goes through.
TEST_F(BridgeStubTest, ALineOverTheLimitIsAnsweredWithItsOwnIdAndNotSent) {
  server.setPostHandler([](const StubRequest& request) {
    json reply = {{"jsonrpc", "2.0"}, {"id", json::parse(request.body)["id"]}, {"result", json::object()}};
    return StubServer::response(200, reply.dump());
  });
  BridgeProcess bridge({kBridge}, home.path());

  // The text alone is 64 x 1048576 = 67108864 bytes, so the JSON around it takes the line past the
  // limit.
  std::string huge = "{\"method\":\"tools/call\",\"params\":{\"text\":\"" + std::string(64u << 20, 'x') +
                     "\"},\"jsonrpc\":\"2.0\",\"id\":\"big\"}\n";
  bridge.send(huge);
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  // The limit is 30 s instead of the default 10 s because more than 64 MiB passes through the pipe
  // before this answer.
  EXPECT_EQ(parsed(bridge.readLine(30s)),
            json::parse(R"({"jsonrpc":"2.0","id":"big","error":{"code":-32600,)"
                        R"("message":"Vexa bridge: request line longer than 67108864 bytes"}})"));
  EXPECT_EQ(parsed(bridge.readLine()), json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
  // Ping is the only request, so no part of the long line was posted.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(methodOf(server.requests()[0]), "ping");
}

TEST_F(BridgeStubTest, ConfigWithoutTokenWarnsAndSendsNoAuthorization) {
  // Overwrites the config from SetUp, this time without a token, before the bridge is started.
  writeConfig(home.path(), {{"port", server.port()}, {"tts_provider", "openai"}});
  BridgeProcess bridge({kBridge}, home.path());
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
  EXPECT_TRUE(bridge.readLine());
  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
  EXPECT_EQ(bridge.stderrText(200ms), "[vexa-bridge] WARN: no token in ~/.vexa/config.json; continuing anyway\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].headers.count("authorization"));
}

TEST_F(BridgeStubTest, ConnectionDroppedTwiceAnswersWithTheRetrysError) {
  server.setPostHandler([](const StubRequest&) { return std::string(); });  // close without an answer
  BridgeProcess bridge({kBridge}, home.path());
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/list\"}\n");
  json reply = parsed(bridge.readLine());
  EXPECT_EQ(reply["id"], 9);
  EXPECT_EQ(reply["error"]["code"], -32000);
  std::string message = reply["error"]["message"];
  EXPECT_EQ(message.rfind("Vexa bridge: ", 0), 0u) << message;
  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
  const std::string& err = bridge.stderrText(200ms);
  // "Vexa bridge: " is 13 characters long; what follows is the bare description, which must also
  // appear in both log lines.
  std::string description = message.substr(13);
  // The first failure announces a relaunch and the second does not, because only the first is
  // followed by another attempt.
  EXPECT_EQ(err, "[vexa-bridge] POST failed: " + description + "; relaunching Vexa\u2026\n" +
                     "[vexa-bridge] POST failed: " + description + "\n");
  EXPECT_EQ(server.requests().size(), 2u) << "one retry, no more";
}

TEST(BridgeLaunch, RelaunchesTheServerAndRetriesWithoutTheSession) {
  ScopedTempHome home;
  // The bridge runs from its own folder here, so the vexa it launches is the counting script
  // beside it.
  BridgeWithFakeServer install;
  int port = StubServer::unusedPort();
  writeConfig(home.path(), {{"token", "tok"}, {"port", port}});
  BridgeProcess bridge({install.bridge}, home.path());

  // Nothing listens on the port yet, so the bridge launches the script before any request is sent.
  // The script serves nothing; the stub created next takes its place on that port.
  ASSERT_TRUE(install.waitForLaunches(1, 5s));
  auto server = std::make_unique<StubServer>(port);
  auto withSession = [](const StubRequest& request) {
    json reply = {{"jsonrpc", "2.0"}, {"id", json::parse(request.body)["id"]}, {"result", json::object()}};
    return StubServer::response(200, reply.dump(), {{"Mcp-Session-Id", "s1"}});
  };
  server->setPostHandler(withSession);
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
  EXPECT_EQ(parsed(bridge.readLine())["id"], 1);
  // The second request is the GET of the event stream. Waiting for it makes sure that the stream
  // is open when the server goes away.
  ASSERT_TRUE(server->waitForRequests(2, 5s));

  server.reset();  // the server goes away, its event stream with it
  bridge.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
  // The second launch means the failed post has been noticed. The new stub then takes the same
  // port, where the bridge's retry finds it.
  ASSERT_TRUE(install.waitForLaunches(2, 5s));
  server = std::make_unique<StubServer>(port);
  server->setPostHandler([](const StubRequest& request) {
    json reply = {{"jsonrpc", "2.0"}, {"id", json::parse(request.body)["id"]}, {"result", {{"tools", json::array()}}}};
    return StubServer::response(200, reply.dump());
  });
  EXPECT_EQ(parsed(bridge.readLine(15s))["id"], 2);
  // The new server sees the repeated tools/list and nothing else: its answer names no session, so
  // no stream is opened, and the old id s1 is not sent to it.
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_FALSE(server->requests()[0].headers.count("mcp-session-id"));

  bridge.closeStdin();
  EXPECT_EQ(bridge.waitExit(5s), 0);
  const std::string& err = bridge.stderrText(200ms);
  std::string launching = "[vexa-bridge] Vexa not responding on " + std::to_string(port) + "; launching app\u2026\n";
  EXPECT_EQ(err.find(launching), 0u) << err;
  // The failed post announces the relaunch, and the launch message follows directly after it.
  EXPECT_NE(err.find("; relaunching Vexa\u2026\n" + launching), std::string::npos) << err;
  EXPECT_EQ(err.find("SSE closed"), std::string::npos) << err;
  EXPECT_EQ(install.launchCount(), 2);
}

TEST(BridgeLaunch, WatchdogEndsTheBridgeWhenTheServerNeverComes) {
  ScopedTempHome home;
  BridgeWithFakeServer install;
  int port = StubServer::unusedPort();
  writeConfig(home.path(), {{"token", "tok"}, {"port", port}});
  auto started = std::chrono::steady_clock::now();
  BridgeProcess bridge({install.bridge}, home.path());
  // Giving up is a deliberate end, so the exit status is 0 although no server was ever reached.
  EXPECT_EQ(bridge.waitExit(30s), 0);
  auto elapsed = std::chrono::steady_clock::now() - started;
  // The clock starts before the bridge does. The bound lies below the roughly 16 s named in the
  // message, so it only catches a bridge that gives up too early.
  EXPECT_GT(elapsed, 13s);
  EXPECT_EQ(bridge.stderrText(200ms),
            "[vexa-bridge] Vexa not responding on " + std::to_string(port) + "; launching app\u2026\n"
            "[vexa-bridge] Vexa unreachable for ~16s; bridge shutting down\n");
}

TEST(BridgeLaunch, EndsWhenItsParentExits) {
  ScopedTempHome home;
  // A server is listening from the start, so the bridge has no reason to launch one.
  StubServer server;
  writeConfig(home.path(), {{"token", "tok"}, {"port", server.port()}});
  // Orphans come back to this process, so the bridge's exit status can be read.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The shell starts the bridge with the pipes it was given, and dies once the
  // bridge serves, like a client that dies without closing the bridge's input.
  BridgeProcess parent({"/bin/sh", "-c", "exec 3<&0; \"$0\" <&3 3<&- & echo $! >&2; exec sleep 120", kBridge.string()},
                       home.path());
  // The first complete line on standard error is the process id that the shell echoes for its
  // background child.
  ASSERT_TRUE(parent.waitForStderr("\n", 5s));
  pid_t bridgePid = std::stoi(parent.stderrText());
  // An answer means the bridge has taken note of its parent; before that its
  // parent may already be gone, leaving it nothing to tell apart.
  server.setPostHandler([](const StubRequest& request) {
    json reply = {{"jsonrpc", "2.0"}, {"id", json::parse(request.body)["id"]}, {"result", json::object()}};
    return StubServer::response(200, reply.dump());
  });
  // Written to the shell's input, which the bridge shares through descriptor 3. The shell would
  // otherwise give a background command /dev/null as its input.
  parent.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
  EXPECT_EQ(parsed(parent.readLine(30s))["id"], 1);
  // exec replaced the shell with sleep under the same process id, so this kills the bridge's
  // parent. The test still holds the write end of the pipe, so the bridge sees no end of input and
  // must notice the death itself.
  ASSERT_EQ(::kill(parent.pid(), SIGKILL), 0);
  EXPECT_EQ(parent.waitExit(5s), 128 + SIGKILL);

  EXPECT_TRUE(parent.waitForStderr("[vexa-bridge] parent exited; bridge shutting down\n", 6s)) << parent.stderrText();
  // Bounded, so a bridge that stays up fails the test instead of hanging it.
  int status = -1;
  // waitpid with WNOHANG returns 0 while the bridge runs, so the loop polls for up to 300 x 100
  // ms. Any other result ends it: the process id once reaped, or -1 on error.
  pid_t ended = 0;
  for (int i = 0; i < 300 && (ended = ::waitpid(bridgePid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(100ms);
  if (ended == 0) {
    ::kill(bridgePid, SIGKILL);
    ::waitpid(bridgePid, &status, 0);
    FAIL() << "the bridge was still running 30 s after its parent exited\n" << parent.stderrText();
  }
  ASSERT_EQ(ended, bridgePid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vexa::testing
