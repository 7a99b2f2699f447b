/*
 * Checks a DevTools client against a real headless Chromium and against scripted fakes that speak
 * over a WebSocket or a pair of pipes. The Chromium tests cover evaluation, navigation, concurrent
 * senders and disconnection; the fakes produce what a real browser rarely does on demand, such as
 * late replies, stray messages, silence and sudden closes. One script and one set of expectations
 * run over both the socket and the pipe, so the two transports are held to the same behaviour.
 * Connecting itself sends Browser.getVersion with id 1, which is why the recorded commands begin
 * with it and the id counts are one higher than the commands a test sends.
 */
#include "browser/cdp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "base/test_paths.h"
#include "browser/testing/fake_devtools_pipe.h"
#include "browser/testing/fake_devtools_server.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "base/log_capture.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevToolsServer;
using Clock = std::chrono::steady_clock;

// Gives a port that was listening a moment ago, so connecting to it is refused at once instead of
// running into a time-out. The number is read before probe is destroyed.
uint16_t closedPort() {
  FakeDevToolsServer probe;
  return probe.port();  // closed again once probe is gone
}

// Starts a browser for each test and connects to its page. The client is declared after the
// browser and so is destroyed first, while the browser is still there.
class CDPClientChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::HeadlessChromium::start();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use browser and
    // client without checking them.
    ASSERT_TRUE(started) << started.error();
    browser.emplace(std::move(*started));
    ASSERT_TRUE(client.connect(browser->pageWebSocketURL()));
  }
  std::optional<testing::HeadlessChromium> browser;
  CDPClient client;
};

TEST_F(CDPClientChromiumTest, EvaluatesAndNavigatesToAFixturePage) {
  // send returns the content of the reply's outer "result". The "result" looked up below is the
  // one Runtime.evaluate puts inside it, which holds the value.
  json sum = client.send("Runtime.evaluate", json{{"expression", "1+1"}, {"returnByValue", true}});
  EXPECT_EQ(sum["result"]["value"], 2) << sum;
  // Also needed for the navigation below: Chrome sends Page.loadEventFired only once the Page
  // domain is enabled.
  EXPECT_EQ(client.send("Page.enable"), json::object()) << "an empty result stays an empty object";

  testing::FixtureHttpServer pages(vexa::testing::testDataDir());
  // Atomic because the handler adds to it on the connection's thread while this thread polls it.
  std::atomic<int> loads{0};
  client.on("Page.loadEventFired", [&](const json&) { ++loads; });
  json navigated = client.send("Page.navigate", json{{"url", pages.url("/fixture.html")}});
  EXPECT_FALSE(navigated.contains("error")) << navigated;
  // The reply to Page.navigate can come before the page has loaded, so this waits up to 100 × 50
  // ms = 5 s for the load event before the title is read.
  for (int i = 0; i < 100 && loads == 0; ++i) std::this_thread::sleep_for(50ms);
  json title = client.send("Runtime.evaluate", json{{"expression", "document.title"}, {"returnByValue", true}});
  EXPECT_EQ(title["result"]["value"], "Fixture page");

  // The expression must be a string, so the browser refuses the number 42. The client hands on the
  // error as plain text, not as the protocol's error object.
  json failed = client.send("Runtime.evaluate", json{{"expression", 42}});
  EXPECT_TRUE(failed["error"].is_string()) << failed;
}

TEST_F(CDPClientChromiumTest, RepliesReachTheirOwnSendersAcrossThreads) {
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Unique per call, as i stays below 1000: thread 3 at step 7 expects 3007. A reply handed
        // to the wrong sender therefore cannot match by chance.
        int expected = t * 1000 + i;
        json reply = client.send("Runtime.evaluate",
                                 json{{"expression", std::to_string(expected)}, {"returnByValue", true}});
        // An error reply has no such value and is counted as wrong too.
        if (reply["result"]["value"] != expected) ++wrong;
      }
    });
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(CDPClientChromiumTest, DisconnectWakesAWaiterAtOnce) {
  json reply;
  Clock::time_point answered;
  std::thread waiter([&] {
    // The promise never settles and awaitPromise holds the reply back for it, so only the
    // disconnect can end this wait before the 30 s default time-out.
    reply = client.send("Runtime.evaluate", json{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}});
    answered = Clock::now();
  });
  // Gives the waiter time to get its command out. Had the disconnect come first, the answer would
  // be "CDP not connected" and not the missing result expected below.
  std::this_thread::sleep_for(300ms);
  auto disconnected = Clock::now();
  client.disconnect();
  // The join must come before reply and answered are read, since the other thread writes them
  // without a lock.
  waiter.join();
  EXPECT_EQ(reply, json({{"error", "No result for 'Runtime.evaluate'"}}));
  EXPECT_LT(answered - disconnected, 2s);
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.send("Runtime.evaluate"), json({{"error", "CDP not connected"}}));
}

// The fake answers each command by its method name.
FakeDevToolsServer::Handler scriptedReplies() {
  // Methods without a branch of their own get an empty result. That includes the
  // Browser.getVersion sent while connecting, so a client can connect to a fake running this
  // script.
  return [](FakeDevToolsServer::Peer& peer, const json& command) {
    const json id = command["id"];
    std::string method = command.value("method", "");
    if (method == "Err.withMessage") {
      peer.sendText(json{{"id", id}, {"error", {{"code", -32000}, {"message", "boom"}}}}.dump());
    } else if (method == "Err.withoutMessage") {
      peer.sendText(json{{"id", id}, {"error", {{"code", -32000}}}}.dump());
    } else if (method == "Result.number") {
      // A result that is not an object carries nothing to index, and callers see {"status": "ok"}
      // in its place.
      peer.sendText(json{{"id", id}, {"result", 5}}.dump());
    } else if (method == "Result.binary") {
      peer.sendBinary(json{{"id", id}, {"result", {{"via", "binary"}}}}.dump());
    } else if (method == "Never") {
      // A page that a dialog holds answers nothing.
    } else if (method == "Late") {
      // The sleep blocks the handler, so commands sent after this one are answered only after it.
      // A caller that waits 200 ms has given up about 400 ms before this reply goes out.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      peer.reply(id, {{"late", true}});
    } else if (method == "Noise") {
      // Six messages go out ahead of the real reply: an id no command used, text that is not JSON,
      // JSON that is not an object, two watched events and one without a handler. The connection
      // must survive them all and still deliver the reply.
      peer.sendText(json{{"id", 987654}, {"result", {{"stray", true}}}}.dump());
      peer.sendText("this is not JSON");
      peer.sendText("[1, 2, 3]");
      peer.sendText(json{{"method", "Test.event"}}.dump());
      peer.sendText(json{{"method", "Test.event"}, {"params", {{"n", 2}}}}.dump());
      peer.sendText(json{{"method", "Unwatched.event"}, {"params", {{"n", 3}}}}.dump());
      peer.reply(id, {{"after", "noise"}});
    } else {
      peer.reply(id, json::object());
    }
  };
}

// What every transport gives its callers alike, against scriptedReplies.
void expectRepliesOfEveryShape(CDPClient& client, const std::function<std::vector<json>()>& receivedCommands) {
  // Needs no lock although the handlers fill it on the connection's thread: it is read only after
  // the reply to Noise, and the events sent before that reply have been handled by then.
  std::vector<json> events;
  client.on("Test.event", [&](const json& params) { events.push_back(params); });
  // Wraps its params so that its entries can be told from the first handler's. Two events through
  // two handlers give four entries, each event passing both handlers before the next one starts.
  client.on("Test.event", [&](const json& params) { events.push_back({{"second", params}}); });

  // The order of the rows matters. Late gives up after 200 ms of the 600 ms its reply takes, and
  // Empty, coming next, must outwait the rest and not receive that stale reply.
  struct Case {
    const char* method;
    std::chrono::milliseconds timeout;
    json expected;
  } cases[] = {
      {"Err.withMessage", 5s, {{"error", "boom"}}},
      {"Err.withoutMessage", 5s, {{"error", "CDP error"}}},
      {"Result.number", 5s, {{"status", "ok"}}},
      {"Result.binary", 5s, {{"via", "binary"}}},
      {"Late", 200ms, {{"error", "CDP command 'Late' timed out"}}},
      {"Empty", 5s, json::object()},  // the late reply arrives before this one and is dropped
      {"Noise", 5s, {{"after", "noise"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(client.send(c.method, json::object(), c.timeout), c.expected) << c.method;

  // Events that came before a reply have been handled when its sender resumes.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], json::object()) << "an event without params reaches handlers with an empty object";
  EXPECT_EQ(events[1], json({{"second", json::object()}}));
  EXPECT_EQ(events[2], json({{"n", 2}}));

  std::vector<int64_t> ids;
  for (const auto& command : receivedCommands()) ids.push_back(command["id"]);
  ASSERT_FALSE(ids.empty());
  // The whole object is compared, so this also shows that a command sent without params has no
  // "params" key at all.
  EXPECT_EQ(receivedCommands()[0], json({{"id", 1}, {"method", "Browser.getVersion"}}));
  // Ids follow the order of arrival without a gap. Connecting and the seven cases give 1 to 8, and
  // the timed-out Late keeps its id like the others.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int64_t>(i + 1));
}

TEST(CDPClientFake, RepliesOfEveryShapeBecomeResults) {
  FakeDevToolsServer server;
  server.setHandler(scriptedReplies());
  CDPClient client;
  ASSERT_TRUE(client.connect(server.webSocketURL()));
  // Passed as a function because the commands are recorded only while the helper runs; a list
  // taken here would hold just the one from connecting.
  expectRepliesOfEveryShape(client, [&] { return server.receivedCommands(); });
}

TEST(CDPClientFake, ThePipeCarriesTheSameRepliesAndEvents) {
  testing::FakeDevToolsPipe pipe;
  pipe.setHandler(scriptedReplies());
  CDPClient client;
  // connectPipe takes over both descriptors, so the test does not close them itself.
  ASSERT_TRUE(client.connectPipe(pipe.clientReadFd(), pipe.clientWriteFd()));
  expectRepliesOfEveryShape(client, [&] { return pipe.receivedCommands(); });
}

// A browser slow to answer its pipe, as one starting on a busy machine: past
// the time-out it is waited for only while it is said to be still starting.
TEST(CDPClientFake, APipeSlowToAnswerIsWaitedForWhileItIsStillStarting) {
  struct Case {
    const char* name;
    std::function<bool()> stillStarting;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"still starting", [] { return true; }, true},
      {"stuck", [] { return false; }, false},
      {"no judge", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeDevToolsPipe pipe;
    pipe.setHandler([](FakeDevToolsServer::Peer& peer, const json& command) {
      // Six times the 100 ms time-out given below, so the first wait runs out in each case and
      // stillStarting decides. With true, the client waits on and gets the answer at about 600 ms;
      // with false or no function, it gives up.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      peer.reply(command["id"], json::object());
    });
    CDPClient client;
    EXPECT_EQ(client.connectPipe(pipe.clientReadFd(), pipe.clientWriteFd(), std::chrono::milliseconds(100),
                                 c.stillStarting),
              c.connects);
  }
}

TEST(CDPClientFake, AClosedPipeEndsTheConnection) {
  testing::FakeDevToolsPipe pipe;
  pipe.setHandler([](FakeDevToolsServer::Peer& peer, const json& command) {
    // Close is never answered, so its sender can only be woken by the end of the connection.
    if (command["method"] == "Close") peer.close(0);
    else peer.reply(command["id"], json::object());
  });
  testing::LogCapture log;
  CDPClient client;
  ASSERT_TRUE(client.connectPipe(pipe.clientReadFd(), pipe.clientWriteFd()));
  EXPECT_EQ(client.send("Close"), json({{"error", "No result for 'Close'"}}));
  // Checked without polling: when the waiter wakes, the client must already count as disconnected.
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.send("Page.enable"), json({{"error", "CDP not connected"}}));
  EXPECT_TRUE(log.contains("[cdp] DevTools pipe closed"));
}

TEST(CDPClientFake, IdsRunWithoutGapsAcrossSendingThreads) {
  FakeDevToolsServer server;
  CDPClient client;
  ASSERT_TRUE(client.connect(server.webSocketURL()));
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) client.send("Runtime.evaluate", json{{"expression", "1"}});
    });
  for (auto& s : senders) s.join();
  std::set<int64_t> ids;
  for (const auto& command : server.receivedCommands()) ids.insert(command["id"].get<int64_t>());
  // The set drops duplicates, so 201 entries mean that all 8 × 25 commands and the one from
  // connecting had ids of their own. With 1 as the lowest and 201 as the highest, no number can be
  // missing.
  ASSERT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach + 1));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), kThreads * kEach + 1);
}

// Commands sent without waiting: each waiter gets its own reply whatever
// order it waits in, and a reply nobody waits for any more is dropped.
TEST(CDPClientFake, CommandsSentAheadGetTheirOwnReplies) {
  FakeDevToolsServer server;
  server.setHandler(scriptedReplies());
  CDPClient client;
  ASSERT_TRUE(client.connect(server.webSocketURL()));
  auto sent = Clock::now();
  { auto forgotten = client.sendLater("Late"); }
  // The forgotten Late before it still occupies the endpoint for 600 ms, so this reply comes after
  // about 1.2 s, well within the 10 s waits.
  auto late = client.sendLater("Late");
  auto failed = client.sendLater("Err.withMessage");
  auto binary = client.sendLater("Result.binary");
  // Waits in the reverse of the sending order. Once the last reply is here, the two before it have
  // arrived as well and must have been kept for their own waiters.
  EXPECT_EQ(binary.wait(10s), json({{"via", "binary"}}));
  EXPECT_EQ(failed.wait(10s), json({{"error", "boom"}}));
  EXPECT_EQ(late.wait(10s), json({{"late", true}}));
  EXPECT_EQ(client.send("Empty", json::object(), 10s), json::object());
  // The endpoint answers in order, so the arrival times keep that order.
  EXPECT_LT(sent, late.arrivedAt());
  // Equality is allowed because two replies can come in within one tick of the clock.
  EXPECT_LE(late.arrivedAt(), failed.arrivedAt());
  EXPECT_LE(failed.arrivedAt(), binary.arrivedAt());

  std::vector<std::string> methods;
  for (const auto& command : server.receivedCommands()) methods.push_back(command["method"]);
  // Late appears twice: dropping a Pending discards its reply but does not take back the command.
  EXPECT_EQ(methods, (std::vector<std::string>{"Browser.getVersion", "Late", "Late", "Err.withMessage",
                                               "Result.binary", "Empty"}));
  // Without a connection sendLater still returns a Pending, which already holds the failure that
  // wait hands out.
  EXPECT_EQ(CDPClient().sendLater("Page.enable").wait(), json({{"error", "CDP not connected"}}));
}

TEST(CDPClientFake, AGiveUpScopeEndsItsThreadsWaitsAndSendsNothingOnceItGivesUp) {
  FakeDevToolsServer server;
  server.setHandler(scriptedReplies());
  CDPClient client;
  ASSERT_TRUE(client.connect(server.webSocketURL()));
  // Set by the holder thread and read by the scope's function, hence atomic.
  std::atomic<bool> held{false};
  const json abandoned = {{"error", "CDP command 'Empty' abandoned"}, {"abandoned", true}};
  {
    CDPClient::GiveUpScope scope(client, [&] { return held.load(); });
    EXPECT_EQ(client.send("Empty"), json::object()) << "answered while nothing holds the page";
    std::thread holder([&] {
      // The delay lets Never go out and start waiting before the page counts as held. It has to be
      // sent first, as the list of received commands below includes it.
      std::this_thread::sleep_for(200ms);
      held = true;
    });
    auto began = Clock::now();
    // The fake never answers this one, so without the scope the call would last the full 30 s
    // default.
    EXPECT_EQ(client.send("Never"), json({{"error", "CDP command 'Never' abandoned"}, {"abandoned", true}}));
    EXPECT_LT(Clock::now() - began, 5s) << "given up, not waited out";
    holder.join();
    // held stays true, so from here on this thread's commands are refused before they are sent, by
    // send and sendLater alike.
    EXPECT_EQ(client.send("Empty"), abandoned);
    EXPECT_EQ(client.sendLater("Empty").wait(), abandoned);
    // Another thread's calls are its own.
    std::thread other([&] { EXPECT_EQ(client.send("Result.binary"), json({{"via", "binary"}})); });
    other.join();
  }
  EXPECT_EQ(client.send("Empty"), json::object()) << "the scope has ended";

  std::vector<std::string> methods;
  for (const auto& command : server.receivedCommands()) methods.push_back(command["method"]);
  // The two Empty commands refused while held was true are absent. Those listed are the one before
  // the hold and the one after the scope ended.
  EXPECT_EQ(methods,
            (std::vector<std::string>{"Browser.getVersion", "Empty", "Never", "Result.binary", "Empty"}));
}

TEST(CDPClientFake, ServerCloseEndsTheConnection) {
  FakeDevToolsServer server;
  server.setHandler([](FakeDevToolsServer::Peer& peer, const json& command) {
    if (command["method"] == "Close") peer.close(1000);
    else peer.reply(command["id"], json::object());
  });
  testing::LogCapture log;
  CDPClient client;
  ASSERT_TRUE(client.connect(server.webSocketURL()));
  EXPECT_EQ(client.send("Close"), json({{"error", "No result for 'Close'"}}));
  // Allows up to 50 × 20 ms = 1 s for the close to show, as the waiter may wake before the client
  // reports itself disconnected.
  for (int i = 0; i < 50 && client.isConnected(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.send("Page.enable"), json({{"error", "CDP not connected"}}));
  EXPECT_TRUE(log.contains("[cdp] WebSocket closed: 1000"));
}

TEST(CDPClientFake, ConnectFailsOnBadOrDeadEndpoints) {
  testing::LogCapture log;
  CDPClient fresh;
  EXPECT_EQ(fresh.send("Page.enable"), json({{"error", "CDP not connected"}}));

  for (const char* url : {"http://not a url", "ws://example.com:9222/devtools/page/x", "ws://10.1.2.3:9222/x"}) {
    // Uses a new client for each URL, since a client is connected once at most.
    EXPECT_FALSE(CDPClient().connect(url));
    EXPECT_TRUE(log.contains(std::string("[ERROR][cdp] Invalid WebSocket URL: ") + url)) << url;
  }

  auto started = Clock::now();
  // This URL passes the loopback check, so the failure comes from the connection attempt itself.
  // The 2 s limit stays far below the 10 s a connection may take.
  EXPECT_FALSE(CDPClient().connect("ws://127.0.0.1:" + std::to_string(closedPort()) + "/devtools/page/x"));
  EXPECT_LT(Clock::now() - started, 2s) << "a refused connection fails at once";
  EXPECT_TRUE(log.contains("Connection verification timed out"));
}

TEST(CDPClientURLs, OnlyTheLoopbackAndThePortAskedAreFollowed) {
  // The address must match literally: localhost and [::1] are refused although they are loopback
  // too. Port 92220 begins with 9222 and 127.0.0.1.evil.example begins with the right address, so
  // comparing beginnings without the separator that follows would let both pass. Something must
  // also come after /devtools/.
  struct Case {
    const char* url;
    bool followed;
  } cases[] = {
      {"ws://127.0.0.1:9222/devtools/page/A", true},
      {"ws://127.0.0.1:9222/devtools/browser/B", true},
      {"ws://localhost:9222/devtools/browser/B", false},
      {"ws://[::1]:9222/devtools/page/A", false},
      {"ws://127.0.0.1:9222/json", false},
      {"ws://127.0.0.1:9222/devtools/", false},
      {"ws://127.0.0.1:92220/devtools/page/A", false},
      {"ws://127.0.0.1:9223/devtools/page/A", false},
      {"ws://127.0.0.1/devtools/page/A", false},
      {"ws://evil.example:9222/devtools/page/A", false},
      {"ws://127.0.0.1.evil.example:9222/x", false},
      {"ws://0.0.0.0:9222/x", false},
      {"ws://192.168.1.5:9222/x", false},
      {"wss://127.0.0.1:9222/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CDPClient::isLoopbackURL(c.url, 9222), c.followed) << c.url;
}

TEST(CDPClientFake, HttpReadersOnClosedAndSilentPorts) {
  FakeDevToolsServer server;
  auto version = CDPClient::fetchVersion(server.port());
  ASSERT_TRUE(version);
  EXPECT_EQ(CDPClient::browserWebSocketURL(server.port()), server.webSocketURL());
  // Fatal on a wrong size, because the next line indexes the first target.
  ASSERT_EQ(CDPClient::fetchTargets(server.port()).size(), 1u);
  EXPECT_EQ(CDPClient::fetchTargets(server.port())[0]["type"], "page");

  uint16_t closed = closedPort();
  auto started = Clock::now();
  EXPECT_FALSE(CDPClient::fetchVersion(closed));
  EXPECT_TRUE(CDPClient::fetchTargets(closed).empty());
  // Covers both requests: a refused connection must end each of them without waiting out a
  // time-out.
  EXPECT_LT(Clock::now() - started, 1s);

  server.setSilent(true);
  started = Clock::now();
  EXPECT_FALSE(CDPClient::fetchVersion(server.port()));
  auto waited = Clock::now() - started;
  // The lower bound shows that the silent port was really waited on and not refused like the
  // closed one; the upper bound shows that the reader gives up by itself.
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 8s);
}

}  // namespace
}  // namespace vexa
