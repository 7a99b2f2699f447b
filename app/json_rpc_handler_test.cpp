/*
 * Feeds raw JSON-RPC bodies to ToolRouter::handleRequest and checks the text or parsed JSON that
 * comes back. The fixture's router runs over the live services but with a dispatcher that records
 * what it is asked and returns a prepared result, so a test sets that result before its request
 * and reads the record after it. The test of initialize builds a second router over its own
 * session manager and note engine, since it needs applications to attach to. The note store and
 * the stream registry belong to the process, so what one test leaves there can be seen by the
 * next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "app/json_rpc_envelope.h"
#include "app/live_objects.h"
#include "app/server_instructions.h"
#include "app/tool_catalogue.h"
#include "app/streamable_http_registry.h"
#include "app/tool_router.h"
#include "assist/assistants.h"
#include "ax/session_manager.h"
#include "base/test_support.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "stores/note_store.h"
#include "stores/store_test_support.h"
#include "tools/tool_services_test_support.h"

namespace vexa {
namespace {

// Keeps each send as one element, so the size of received counts the messages sent to this stream.
class RecordingStream : public EventStream {
 public:
  bool send(std::string_view bytes) override {
    // The view is good only during the call, so its bytes are copied.
    received.emplace_back(bytes);
    // True tells the caller the bytes went out, as SocketEventStream does while its client keeps
    // reading.
    return true;
  }
  void end() override {}
  std::vector<std::string> received;
};

// GoogleTest makes a new fixture object for each test, so the record, the prepared result and the
// router with its session start fresh; the home is shared by the suite.
class JsonRpcHandlerTest : public ::testing::Test {
 protected:
  // A client's call opens the process's note store where HOME then points,
  // and keeps it open: the suite's own home outlives every test, so that is
  // never the user's real one.
  static void SetUpTestSuite() { home = new testing::ScopedTempHome; }
  // Nulls the pointer as it hands the home over for deletion, so home never points at a deleted
  // object.
  static void TearDownTestSuite() { delete std::exchange(home, nullptr); }
  static inline testing::ScopedTempHome* home = nullptr;

  ToolRouter& router() { return router_; }
  tools::RouterSession& session() { return router_.session(); }
  // No answer becomes a null value, which no real answer can be, since those are objects. Text
  // that is not JSON makes parse throw, which fails the test.
  json call(const std::string& body) {
    auto text = router().handleRequest(body);
    return text ? json::parse(*text) : json();
  }

  // Declared before router_, whose dispatcher writes here through this: members are made in order
  // and destroyed in reverse, so the record and the result exist as long as the router does.
  std::vector<json> calls;
  // Stays in force for every later call until a test assigns another.
  json nextResult = json::object();
  // The server's services, with a dispatcher that tells what it was asked.
  ToolRouter router_{liveToolServices(), [this](ToolRouter&, const std::string& name, const json& args) {
                       calls.push_back(json{{"name", name}, {"arguments", args}});
                       return nextResult;
                     }};
};

TEST(JsonTextTest, CompactSortedSlashEscapedWithAFixedFallback) {
  using JsonRpcEnvelope::jsonText;
  EXPECT_EQ(jsonText(json::object()), "{}");
  // Keys are sorted at both levels although "b" and "d" were put in first, and the slash in "x/y"
  // comes out as "\/".
  EXPECT_EQ(jsonText(json{{"b", 1}, {"a", {{"d", 1}, {"c", "x/y"}}}}), R"({"a":{"c":"x\/y","d":1},"b":1})");
  // JSON has no NaN. The whole text is replaced, not just the member that cannot be written.
  EXPECT_EQ(jsonText(json{{"v", std::nan("")}}), R"({"error":"json serialization failed"})");
  // The byte 0xff occurs in no valid UTF-8 text, so this string cannot be written either.
  EXPECT_EQ(jsonText(json{{"v", std::string("\xff")}}), R"({"error":"json serialization failed"})");
  EXPECT_EQ(jsonText(json{{"é", "ü"}}), "{\"é\":\"ü\"}");
}

TEST_F(JsonRpcHandlerTest, InitializeAnswersFixedCapabilitiesWithTheRequestId) {
  // Zero is a real id and must come back as 0; null here stands for a request sent without an id.
  for (const json& id : {json(0), json("abc"), json(nullptr)}) {
    // The client asks for a version the server does not speak; the answer still names the server's
    // own.
    json request{{"jsonrpc", "2.0"}, {"method", "initialize"}, {"params", {{"protocolVersion", "2099-01-01"}}}};
    // Without an id this has the form of a notification, yet it is answered with a null id: the
    // handler matches initialize before it looks at whether an id came.
    if (!id.is_null()) request["id"] = id;
    auto text = router().handleRequest(request.dump());
    ASSERT_TRUE(text);
    json answer = json::parse(*text);
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(answer["result"]["capabilities"], (json{{"tools", {{"listChanged", true}}}}));
    EXPECT_EQ(answer["result"]["serverInfo"], (json{{"name", "vexa"}, {"version", "1.0.0"}}));
    EXPECT_EQ(answer["result"]["instructions"], ServerInstructions::text());
    // With sorted keys "id" precedes "result", and withIdAsSent relies on that to find the
    // request's own id first.
    EXPECT_TRUE(text->starts_with(R"({"id":)"));
  }
}

TEST_F(JsonRpcHandlerTest, AnswersNothingInvalidRequestOrMethodNotFound) {
  // A body that is no object gets a null id, even when a message inside a batch carries one.
  const std::string invalidWithoutId = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    const char* name;
    std::string body;
    // Nothing here means the handler must stay silent, which the HTTP side turns into a 202 with
    // no body.
    std::optional<std::string> expected;
  };
  // Without a text method, an id together with "result" or "error" marks the client's own answer
  // and gets silence, while an id alone gets -32600. With an unknown method the id decides: id 7
  // gets -32601, no id gets nothing.
  const std::vector<Case> cases = {
      {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])", invalidWithoutId},
      {"an empty batch", "[]", invalidWithoutId},
      {"a string", "\"initialize\"", invalidWithoutId},
      {"no method", R"({"jsonrpc":"2.0","id":4})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
      {"a method that is no text", R"({"jsonrpc":"2.0","id":5,"method":7})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
      {"the initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {"a notification nobody handles", R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", std::nullopt},
      {"the client's answer to a request", R"({"jsonrpc":"2.0","id":"s1","result":{}})", std::nullopt},
      {"the client's error for a request", R"({"jsonrpc":"2.0","id":"s2","error":{"code":1,"message":"no"}})",
       std::nullopt},
      {"an unknown method", R"({"id":7,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":7,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(router().handleRequest(c.body), c.expected);
  }
  // None of these bodies may reach a tool.
  EXPECT_TRUE(calls.empty());
}

TEST_F(JsonRpcHandlerTest, AnswersPingParseErrorsAndIdsAsSent) {
  // The id is null even where the body shows one, as in the case with 1e400, because a failed
  // parse yields no request to read it from.
  const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // For example, nested('[', ']', 3, "1") gives [[[1]]].
  auto nested = [](char open, char close, int depth, const std::string& inner) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  // For example, objects(2) gives {"a":{"a":1}}.
  auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
  };
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // The 255 arrays at the bound sit inside the request object, which makes 256 levels.
  // 18446744073709551615 is the largest unsigned 64-bit value and is held exactly; a longer
  // integer is held as a double, so its digits must be taken from the body. The same path keeps
  // 1.50 from coming back as 1.5.
  const std::vector<Case> cases = {
      {"ping", R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"id":"p","jsonrpc":"2.0","result":{}})"},
      {"not JSON", "{not json", parseError},
      {"JSON followed by more", R"({"id":1,"method":"ping"} x)", parseError},
      {"a number past a double", R"({"id":1e400,"method":"ping"})", parseError},
      {"an id nested 100k deep", R"({"method":"ping","id":)" + nested('[', ']', 100000, "1") + "}", parseError},
      {"arguments nested 100k deep",
       R"({"id":2,"method":"tools/call","params":{"name":"x","arguments":)" + objects(100000) + "}}", parseError},
      {"nesting at the bound is served", R"({"jsonrpc":"2.0","method":"ping","id":)" + nested('[', ']', 255, "") + "}",
       R"({"id":)" + nested('[', ']', 255, "") + R"(,"jsonrpc":"2.0","result":{}})"},
      {"an id past 64 bits keeps its digits", R"({"id":18446744073709551616123,"method":"ping"})",
       R"({"id":18446744073709551616123,"jsonrpc":"2.0","result":{}})"},
      {"and in an error", R"({"id":-99999999999999999999999,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":-99999999999999999999999,"jsonrpc":"2.0"})"},
      {"the largest 64-bit id", R"({"id":18446744073709551615,"method":"ping"})",
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
      {"a fraction as written", R"({"id":1.50,"method":"ping"})", R"({"id":1.50,"jsonrpc":"2.0","result":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(router().handleRequest(c.body).value_or("<nothing>"), c.expected);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(JsonRpcHandlerTest, InitializeEndsOnlyABrowserSessionAndClearsTheFilter) {
  struct Case {
    std::optional<std::string> attached;
    bool ends;
  };
  // The two Google and Apple ids are matched by isBrowserSessionId itself; "chromium" and
  // "google-chrome" pass neither of its own checks and depend on isChromeFamily.
  const std::vector<Case> cases = {
      {"com.google.Chrome", true}, {"chromium", true}, {"google-chrome", true},
      {"com.apple.Safari", true},  {"org.gnome.TextEditor", false}, {std::nullopt, false}};
  // A site's tips, loaded into a router's note engine before each initialize.
  testing::FakeEmbedder embedder;
  const std::string tip = "Use the blue button at the top";
  embedder.set(tip, testing::FakeEmbedder::at(0.9f));
  embedder.set("add to cart", testing::FakeEmbedder::axis());
  // Saved before loadTips runs, which the engine below needs to have something to load.
  NoteStore::shared().saveNote("tips.example", tip);
  NoteEmbeddingEngine notes(NoteStore::shared(), embedder.engine());
  // An application of each id with one window, which the router's own native session attaches to.
  auto workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  json apps = json::array();
  // The pids must agree with those given to the workspace: the loop below counts up from 800, so
  // its first attached case is 801 and its fifth 805.
  for (pid_t pid = 801; pid <= 806; ++pid)
    apps.push_back({{"pid", pid},
                    {"tree",
                     {{"id", "app"},
                      {"role", "AXApplication"},
                      {"title", "App"},
                      {"links", {{"AXFocusedWindow", "main"}}},
                      {"children",
                       {{{"id", "main"},
                         {"role", "AXWindow"},
                         {"title", "Main"},
                         {"position", {0, 0}},
                         {"size", {400, 300}}}}}}}});
  platform::ScopedBackend<platform::Accessibility> accessibility{
      platform::fake::FakeAccessibility::fromJson({{"apps", apps}})};
  // Made before the router that uses it, as the note engine is, so both outlive it.
  SessionManager sessions;
  ToolRouter own(tools::overriding(liveToolServices(), {.sessions = &sessions, .tips = &notes}));
  pid_t pid = 800;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attached.value_or("(none)"));
    // A native session survives initialize by design, so without this the case with nothing
    // attached would start with the text editor still attached.
    sessions.endSession(std::nullopt, std::nullopt);
    if (c.attached) {
      workspace->addRunning({++pid, "App", c.attached, platform::ActivationPolicy::regular, {}});
      ASSERT_EQ(sessions.startSession(std::nullopt, c.attached, false).value("app", ""), "App");
    }
    notes.clearTips();
    notes.loadTips("tips.example");
    // The tip must be found before initialize, or its absence afterwards would prove nothing.
    ASSERT_EQ(notes.matchTips("tips.example", "add to cart", 1, 0.6f), std::vector<std::string>{tip});
    // Intent and filter are set anew in each case because the reset must happen whether or not a
    // browser session ended.
    own.session().setSessionIntent("book a flight");
    own.session().setActiveToolFilter(tools::ToolFilter{"code"});
    own.handleRequest(R"({"id":1,"method":"initialize"})");
    // In the last case both sides are empty, as nothing was attached.
    EXPECT_EQ(sessions.targetAppBundleId(), c.ends ? std::nullopt : c.attached);
    // The tips go exactly when the browser session does.
    EXPECT_EQ(notes.matchTips("tips.example", "add to cart", 1, 0.6f).empty(), c.ends);
    EXPECT_EQ(own.session().sessionIntent(), "");
    EXPECT_EQ(own.session().activeToolFilter(), std::nullopt);
  }
}

TEST_F(JsonRpcHandlerTest, ToolsListKeepsCoreToolsAndTheFilterInCatalogueOrder) {
  json all = call(R"({"id":1,"method":"tools/list"})")["result"]["tools"];
  EXPECT_EQ(all, ToolCatalogue::definitions());

  session().setActiveToolFilter(tools::ToolFilter{"code"});
  // Built by walking the whole catalogue, so the comparison also fixes the order: a filter adds
  // its tools to the core ones without moving them to the end.
  json expected = json::array();
  for (const auto& definition : ToolCatalogue::definitions()) {
    std::string name = definition["name"];
    if (name == "code" || ToolCatalogue::coreToolNames().contains(name)) expected.push_back(definition);
  }
  EXPECT_EQ(call(R"({"id":2,"method":"tools/list"})")["result"]["tools"], expected);

  // Initialize drops the filter, so the next listing is the full one again.
  call(R"({"id":3,"method":"initialize"})");
  EXPECT_EQ(call(R"({"id":4,"method":"tools/list"})")["result"]["tools"], all);
  // The expected list above is built from coreToolNames and would follow a change to it unnoticed;
  // this count and the check below would not.
  EXPECT_EQ(ToolCatalogue::coreToolNames().size(), 11u);
  EXPECT_FALSE(ToolCatalogue::coreToolNames().contains("research"));
}

TEST_F(JsonRpcHandlerTest, ToolsCallReadsNameAndArgumentsLeniently) {
  // A call without params still reaches the dispatcher, with an empty name and empty arguments,
  // rather than being refused by the handler.
  call(R"({"id":1,"method":"tools/call"})");
  // The number 5 is no text and [1] no object, so each falls back by itself to its empty value.
  call(R"({"id":2,"method":"tools/call","params":{"name":5,"arguments":[1]}})");
  call(R"({"id":3,"method":"tools/call","params":{"name":"web","arguments":{"action":"scan"}}})");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (json{{"name", ""}, {"arguments", json::object()}}));
  EXPECT_EQ(calls[1], (json{{"name", ""}, {"arguments", json::object()}}));
  EXPECT_EQ(calls[2], (json{{"name", "web"}, {"arguments", {{"action", "scan"}}}}));
}

TEST_F(JsonRpcHandlerTest, WrapsToolResultsByTheirSpecialKeys) {
  struct Case {
    const char* name;
    json result;
    json expected;
  };
  auto text = [](const std::string& t) { return json::array({{{"type", "text"}, {"text", t}}}); };
  // A text error standing alone becomes "Error: " and its text; with other keys beside it the
  // whole dictionary is kept as JSON text, so the advice is not lost. Both set isError. A ready
  // result wins over an error next to it, and "error" or "__image__" counts as special only when
  // its value is text.
  const std::vector<Case> cases = {
      {"plain data", {{"status", "ok"}, {"url", "a/b"}}, {{"content", text(R"({"status":"ok","url":"a\/b"})")}}},
      {"only an error", {{"error", "no session"}}, {{"content", text("Error: no session")}, {"isError", true}}},
      {"an error with advice", {{"error", "x"}, {"hint", "h"}, {"fix", "f"}},
       {{"content", text(R"({"error":"x","fix":"f","hint":"h"})")}, {"isError", true}}},
      {"an image drops the rest", {{"__image__", "iVBOR"}, {"status", "ok"}},
       {{"content", json::array({{{"type", "image"}, {"data", "iVBOR"}, {"mimeType", "image/png"}}})}}},
      {"a ready result passes untouched", {{"__mcp_result__", {{"content", json::array()}, {"x", 1}}}, {"error", "e"}},
       {{"content", json::array()}, {"x", 1}}},
      {"an error that is no text is data", {{"error", {{"code", 1}}}}, {{"content", text(R"({"error":{"code":1}})")}}},
      {"an image that is no text is data", {{"__image__", 3}}, {{"content", text(R"({"__image__":3})")}}},
      {"a value JSON cannot carry", {{"v", std::nan("")}}, {{"content", text(R"({"error":"json serialization failed"})")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nextResult = c.result;
    json answer = call(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"t"}})");
    EXPECT_EQ(answer, (json{{"jsonrpc", "2.0"}, {"id", 9}, {"result", c.expected}}));
  }
}

// The notes come from the real note store; which calls get them is the tool
// side's table (tools/client_call_test.cpp).
TEST_F(JsonRpcHandlerTest, QuickCommandsWithAnAppGetItsNotes) {
  auto saved = NoteStore::shared().saveNote("Files", "use the sidebar");
  // The store lives as long as the process, so a repeated run would see it twice.
  struct Forget {
    int64_t id;
    ~Forget() { NoteStore::shared().deleteNote(id); }
  } forget{saved["id"].get<int64_t>()};
  nextResult = {{"status", "ok"}};
  auto text = [&](const char* body) { return call(body)["result"]["content"][0]["text"].get<std::string>(); };
  // The dispatcher returned only the status; the notes are added after it, by finishClientCall.
  EXPECT_EQ(text(R"({"id":1,"method":"tools/call","params":{"name":"quick_commands","arguments":{"app":"Files"}}})"),
            R"({"notes":["use the sidebar"],"status":"ok"})");
  // An empty application name finds no notes.
  EXPECT_EQ(text(R"({"id":2,"method":"tools/call","params":{"name":"quick_commands","arguments":{"app":""}}})"),
            R"({"status":"ok"})");
  // The same application under another tool gets none, so the tool's name matters as well.
  EXPECT_EQ(text(R"({"id":3,"method":"tools/call","params":{"name":"web","arguments":{"app":"Files"}}})"),
            R"({"status":"ok"})");
  // A nested call never gets them: only the client's own call is finished.
  EXPECT_EQ(router().callTool("quick_commands", {{"app", "Files"}}), (json{{"status", "ok"}}));
}

TEST_F(JsonRpcHandlerTest, FilterChangesBroadcastButAnEmptyResetDoesNot) {
  auto stream = std::make_shared<RecordingStream>();
  auto& registry = StreamableHTTPRegistry::shared();
  // The stream needs a minted session, as attachSSE returns false for one that has ended.
  ASSERT_TRUE(registry.attachSSE(registry.mintSession(), stream));
  session().setActiveToolFilter(tools::ToolFilter{"code"});
  // Setting the same filter again still broadcasts, and so does clearing it: three calls, three
  // messages.
  session().setActiveToolFilter(tools::ToolFilter{"code"});
  session().setActiveToolFilter(std::nullopt);
  EXPECT_EQ(stream->received.size(), 3u);
  call(R"({"id":1,"method":"initialize"})");
  // The filter was already cleared, so the reset in initialize has nothing to announce.
  EXPECT_EQ(stream->received.size(), 3u);
  // An empty filter still counts as a filter: setting it is the fourth message, and its reset by
  // initialize the fifth.
  session().setActiveToolFilter(tools::ToolFilter{});
  call(R"({"id":2,"method":"initialize"})");
  EXPECT_EQ(stream->received.size(), 5u);
  // The registry outlives the test, so the stream is taken out, or later tests' broadcasts would
  // still go to it.
  registry.detachSSE(stream.get());
}

}  // namespace
}  // namespace vexa
