// Session start and end reached through the MCP endpoint: a tools/call over
// HTTP runs the dispatcher, the session code and the flow store on disk.
#include <gtest/gtest.h>

#include "app/app_services.h"
#include "app/mcp_server.h"
#include "ax/session_manager.h"
#include "base/http_client.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "embedding/vexa_catalog.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_scripted_browser.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "app/live_objects.h"
#include "app/tool_router.h"
#include "embedding/embedding_engine.h"
#include "filter/response_filter.h"
#include "stores/flow_store.h"
#include "tools/tool_groups.h"
#include "tools/tool_services_test_support.h"

namespace vexa {
namespace {

using platform::ActivationPolicy;

// What ranks for the server's router: an engine whose every vector is the
// same unit vector, not ready until a test loads it, the tool groups and the
// scan filter over it.
struct Ranking {
  Ranking() { engine.shutdown(); }
  EmbeddingEngine engine{[](const std::string&) {
    Embedding unit(EmbeddingEngine::dims, 0.0f);
    unit[0] = 1.0f;
    return std::optional<Embedding>(unit);
  }};
  ToolGroupRouter groups{engine};
  ResponseFilter::Filter filter{
      ResponseFilter::servicesWith(engine, DOMClassifierHost::shared(), VexaCatalog::shared())};
};

class OverMcpTest : public ::testing::Test {
 protected:
  explicit OverMcpTest(const char* fixtureFile)
      : fake(platform::fake::FakeAccessibility::fromFixture(vexa::testing::testDataDir() + "/" + fixtureFile)) {
    workspace->addRunning({303, "Editor", "org.example.Editor", ActivationPolicy::regular, {}});
    workspace->addRunning({707, "Writer", "org.example.Writer", ActivationPolicy::regular, {}});
    auto reply = post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", json::object()},
                                   {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
    sessionId = reply.headers["mcp-session-id"];
  }
  // A session left open would outlive the fakes its observer talks to.
  ~OverMcpTest() override { SessionManager::shared().endSession(std::nullopt, std::nullopt); }

  base::HttpResponse post(const json& body) {
    base::HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(server().boundPort()) + "/mcp";
    request.headers = {{"Authorization", "Bearer token"}, {"Content-Type", "application/json"}};
    if (!sessionId.empty()) request.headers["Mcp-Session-Id"] = sessionId;
    request.body = body.dump();
    auto response = base::httpRequest(request);
    EXPECT_TRUE(response.ok());
    return response.ok() ? *response : base::HttpResponse{};
  }

  // The tool result's text, parsed.
  json callTool(const std::string& name, const json& arguments) {
    auto reply = post({{"jsonrpc", "2.0"}, {"id", ++nextId}, {"method", "tools/call"},
                       {"params", {{"name", name}, {"arguments", arguments}}}});
    auto body = json::parse(reply.body);
    auto text = body["result"]["content"][0]["text"].get<std::string>();
    if (text.rfind("Error: ", 0) == 0) return {{"error", text.substr(7)}};
    return json::parse(text);
  }

  testing::ScopedTempHome home;
  std::shared_ptr<platform::fake::FakeAccessibility> fake;
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Accessibility> accessibilityBackend{fake};
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  std::shared_ptr<platform::fake::FakeEventPoster> poster = std::make_shared<platform::fake::FakeEventPoster>();
  std::shared_ptr<platform::fake::FakeClipboard> clipboard = std::make_shared<platform::fake::FakeClipboard>();
  platform::ScopedBackend<platform::EventPoster> posterBackend{poster};
  platform::ScopedBackend<platform::Clipboard> clipboardBackend{clipboard};
  static Ranking& ranking() {
    static auto* made = new Ranking;
    return *made;
  }
  static ToolRouter& router() {
    static auto* made = new ToolRouter(tools::overriding(
        liveToolServices(),
        {.embeddings = &ranking().engine, .filter = &ranking().filter, .toolGroups = &ranking().groups}));
    return *made;
  }
  // One endpoint for the whole binary: a second server in one process is not supported.
  static McpServer& server() {
    static McpServer* shared = [] {
      // As the program does at start-up: the session's flow reaches the flow recorder through these.
      connectLiveSessions();
      auto* s = new McpServer(0, "token", router());
      s->start();
      return s;
    }();
    return *shared;
  }
  std::string sessionId;
  int nextId = 1;
};

class SessionOverMcpTest : public OverMcpTest {
 protected:
  SessionOverMcpTest() : OverMcpTest("session_apps.json") {}
};

TEST_F(SessionOverMcpTest, StartActEndAndTheFlowIsSaved) {
  auto started = callTool("session", {{"action", "start"}, {"apps", {"org.example.Editor"}}});
  EXPECT_EQ(started["app"], "Editor");
  EXPECT_EQ(started["element_count"], 4);

  auto diff = SessionManager::shared().performElementAction("click_save", json::object());
  EXPECT_TRUE(diff.contains("changed"));

  EXPECT_EQ(callTool("list_apps", json::object())["apps"][0]["name"], "Editor");
  auto missingNote = callTool("session", {{"action", "end"}});
  EXPECT_EQ(missingNote["error"].get<std::string>().rfind("session end requires 'note'", 0), 0u);

  auto ended = callTool("session", {{"action", "end"}, {"note", "## Task\nsave"}, {"save_as", "editor flow"}});
  EXPECT_EQ(ended, json({{"status", "ended"}, {"app", "Editor"}}));

  auto flow = FlowStore::shared().getFlow("editor flow");
  ASSERT_FALSE(flow.contains("error")) << flow.dump();
  EXPECT_NE(flow.dump().find("click_save"), std::string::npos);

  // Blank hints resolve to nothing; the first other hint decides, and a name
  // that nothing answers to fails in the session start's own words.
  auto unresolved = callTool("session", {{"action", "start"}, {"apps", {" \t", ""}}});
  EXPECT_EQ(unresolved["error"],
            "session start: none of apps=[\" \t\", \"\"] could be resolved. For web entries pass "
            "chrome:<host>. For native, pass a desktop-entry id or an installed app name.");
  auto missing = callTool("session", {{"action", "start"}, {"apps", {" ", "Nothing Like It", "Editor"}}});
  EXPECT_EQ(missing["error"].get<std::string>().rfind("app not found and could not auto-launch 'Nothing Like It'", 0),
            0u)
      << missing;
}

// With the tool groups ready, a start with an intent narrows what tools/list
// shows; the end of the session clears the narrowing again.
TEST_F(SessionOverMcpTest, IntentNarrowsTheToolListUntilTheSessionEnds) {
  ranking().engine.load();
  ranking().groups.warmUp();
  ASSERT_TRUE(ranking().groups.ready());

  auto listed = [&] {
    auto reply = post({{"jsonrpc", "2.0"}, {"id", ++nextId}, {"method", "tools/list"}});
    return json::parse(reply.body)["result"]["tools"].size();
  };
  size_t everything = listed();

  callTool("session", {{"action", "start"}, {"apps", {"org.example.Editor"}}, {"intent", "save the file"}});
  ASSERT_TRUE(router().session().activeToolFilter().has_value());
  EXPECT_LT(listed(), everything);

  callTool("session", {{"action", "end"}, {"note", "## Task\nsave"}});
  EXPECT_FALSE(router().session().activeToolFilter().has_value());
  EXPECT_EQ(listed(), everything);
  ranking().engine.shutdown();
}

class GroupOverMcpTest : public OverMcpTest {
 protected:
  GroupOverMcpTest() : OverMcpTest("toolbar_app.json") {
    workspace->addRunning({606, "Painter", "org.example.Painter", ActivationPolicy::regular, {}});
  }
};

// The session's answers leave through the scan filter: the diagnostics go
// even before the embedding model is there, the group listing reads the
// session's scan, and with the model a page's elements become suggestions.
TEST_F(GroupOverMcpTest, SessionAnswersAreFilteredAndGroupsListed) {
  EXPECT_EQ(callTool("session", {{"action", "info"}, {"group", "toolbar"}}), json({{"error", "no active session"}}));

  auto started = callTool("session", {{"action", "start"}, {"apps", {"org.example.Painter"}}});
  EXPECT_EQ(started["app"], "Painter") << started;
  EXPECT_FALSE(started.contains("containers")) << started;
  EXPECT_TRUE(started.contains("interactive_elements")) << started;

  auto group = callTool("session", {{"action", "info"}, {"group", "TOOLBAR"}});
  EXPECT_EQ(group["group"], "TOOLBAR") << group;
  ASSERT_EQ(group["tool_count"], 2) << group;
  EXPECT_EQ(group["tools"][0]["description"], "Bold");
  EXPECT_EQ(group["tools"][1]["description"], "Zoom");
  EXPECT_EQ(group["tools"][1]["value"], "100%");
  EXPECT_EQ(callTool("session", {{"action", "info"}, {"group", "sidebar"}})["tool_count"], 0);

  ranking().engine.load();
  auto info = callTool("session", {{"action", "info"}, {"intent", "make the text bold"}});
  ranking().engine.shutdown();
  EXPECT_EQ(info["matched_intent"], "make the text bold") << info;
  EXPECT_EQ(info["app"], "Painter") << info;
  EXPECT_FALSE(info.contains("interactive_elements")) << info;
  ASSERT_TRUE(info["suggestions"].is_array()) << info;
  EXPECT_FALSE(info["suggestions"].empty()) << info;
  EXPECT_LE(info["suggestions"].size(), 3u) << info;
  for (const auto& suggestion : info["suggestions"])
    EXPECT_TRUE(suggestion["score"].is_string()) << info;

  callTool("session", {{"action", "end"}, {"note", "## Task\nbold"}});
}

class SystemAndWindowOverMcpTest : public OverMcpTest {
 protected:
  SystemAndWindowOverMcpTest() : OverMcpTest("menu_app.json") {}
};

// Every "system" and "window" action reaches its handler; each answer is
// the handler's own, never "not built yet".
TEST_F(SystemAndWindowOverMcpTest, EveryActionReachesItsHandler) {
  const std::string noSession = "no active session. Call session { action: \"start\", intent, apps } first. Only "
                                "quick_commands, search_available_tools, web tabs, and session actions work without "
                                "a session.";
  EXPECT_EQ(callTool("system", {{"action", "type"}, {"text", "hi"}}), json({{"error", noSession}}));
  EXPECT_EQ(callTool("window", {{"action", "get"}}), json({{"error", noSession}}));
  EXPECT_EQ(callTool("session", {{"action", "start"}, {"apps", {"Writer"}}, {"activate", false}})["app"], "Writer");

  struct Case {
    const char* tool;
    json arguments;
    json expected;
  };
  const Case cases[] = {
      {"system", {{"action", "type"}, {"text", "hi"}}, {{"diff", "no changes"}}},
      {"system", {{"action", "key"}, {"key", "cmd+s"}}, {{"diff", "no changes"}}},
      {"system", {{"action", "key"}, {"key", "cmd+f9"}}, {{"error", "unknown key: f9"}}},
      {"system", {{"action", "click"}, {"x", 10}, {"y", 10}}, {{"status", "clicked"}}},
      {"system", {{"action", "click"}, {"text", "Save"}}, {{"error", "'Save' not found on page"}}},
      {"system", {{"action", "move"}, {"x", 1}, {"y", 2}}, {{"status", "moved"}, {"x", 1}, {"y", 2}}},
      {"system", {{"action", "drag"}, {"from_x", 0}, {"from_y", 0}, {"to_x", 5}, {"to_y", 5}, {"duration", 0}},
       {{"status", "dragged"}, {"from", {0, 0}}, {"to", {5, 5}}}},
      {"system", {{"action", "scroll"}, {"delta_y", 3.7}}, {{"status", "scrolled"}, {"delta_y", 3}, {"delta_x", 0}}},
      {"system", {{"action", "menu_list"}, {"path", "View > Sort By"}},
       json::parse(R"({"menus": [{"menu": "View → Sort By", "items": ["Name", "Date"]}]})")},
      {"system", {{"action", "menu_click"}, {"path", {"File", "export"}}},
       {{"status", "clicked"}, {"path", {"File", "export"}}}},
      {"system", {{"action", "menu_click"}, {"path", "File > Export"}}, {{"error", "missing 'path' array"}}},
      {"menu_hover", {{"path", {"View"}}}, {{"status", "opened"}, {"path", {"View"}}}},
      {"system", {{"action", "clipboard_set"}, {"text", "héllo ☃"}}, {{"status", "copied"}, {"length", 7}}},
      {"clipboard", {{"action", "get"}}, {{"text", "héllo ☃"}}},
      {"system", {{"action", "clipboard_paste"}, {"text", "😀😀😀"}},
       {{"pasted", true}, {"length", 3}, {"mode", "with_text"}}},
      {"window", {{"action", "get"}},
       json::parse(R"({"windows": [{"index": 0, "title": "Letter", "x": 100, "y": -20, "width": 640, "height": 480}]})")},
      {"window", {{"action", "set"}, {"x", 5}}, {{"status", "resized"}}},
      {"window", {{"action", "resize"}}, {{"error", "window: unknown action 'resize'. Use 'get' or 'set'."}}},
  };
  for (auto& c : cases) {
    json got = callTool(c.tool, c.arguments);
    if (c.expected.contains("diff")) {
      EXPECT_EQ(got["diff"], c.expected["diff"]) << c.arguments.dump();
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.tool << " " << c.arguments.dump();
  }
  EXPECT_EQ(clipboard->text(), "héllo ☃");  // the paste put the earlier text back
  EXPECT_EQ(fake->count("export", "perform AXPress"), 1);
}

// A clipboard the desktop keeps to itself and a window without focus are
// failures that say so, never a success; nothing is pasted.
TEST_F(SystemAndWindowOverMcpTest, RefusalsAreAnsweredAsErrors) {
  ASSERT_EQ(callTool("session", {{"action", "start"}, {"apps", {"Writer"}}, {"activate", false}})["app"], "Writer");
  clipboard->refuseWrites();
  fake->node("writer")->links.erase("AXFocusedWindow");
  poster->clear();

  const json refused = {{"error", "the desktop clipboard refused the text"}};
  EXPECT_EQ(callTool("input", {{"action", "clipboard_set"}, {"text", "new"}}), refused);
  EXPECT_EQ(callTool("clipboard", {{"action", "paste"}, {"text", "new"}}), refused);
  EXPECT_TRUE(poster->events().empty());
  EXPECT_EQ(callTool("window", {{"action", "set"}, {"x", 5}, {"y", 5}}),
            json({{"error", "no focused window. Bring the app to the front with session { action: \"activate\" }, "
                            "then retry."}}));
}

class BrowserTargetOverMcpTest : public OverMcpTest {
 protected:
  BrowserTargetOverMcpTest() : OverMcpTest("browser_app.json") {
    workspace->addRunning({909, "Safari", "com.apple.Safari", ActivationPolicy::regular, {}});
  }

  // Where the posted clicks landed, in screen points.
  std::vector<std::pair<double, double>> clickedAt() {
    std::vector<std::pair<double, double>> points;
    for (auto& posted : poster->events())
      if (posted.event.type == platform::InputEventType::leftMouseDown) points.push_back({posted.event.location.x, posted.event.location.y});
    poster->clear();
    return points;
  }

  std::shared_ptr<platform::fake::FakeScriptedBrowser> browser =
      std::make_shared<platform::fake::FakeScriptedBrowser>();
  platform::ScopedBackend<platform::ScriptedBrowser> browserBackend{browser};
};

// A text the last find did not see is clicked by the page where it can be,
// else where the page's texts (then the window's) put it; "dom" stops at the
// page's own answer and "vision" reads only the window, which here cannot be
// captured. The window lies at (100, 50) and the page 80 points below its top.
TEST_F(BrowserTargetOverMcpTest, ATextNotYetFoundIsLookedForInThePage) {
  ASSERT_EQ(callTool("session", {{"action", "start"}, {"apps", {"com.apple.Safari"}}, {"activate", false}})["app"],
            "Safari");
  browser->answerWith([](const platform::fake::FakeScriptedBrowser::Run& run)
                          -> Expected<std::string, platform::ScriptFailure> {
    if (run.script.find("function clickText") != std::string::npos) {
      if (run.script.find("Pay now") != std::string::npos) return std::string(R"({"status":"clicked","text":"Pay now"})");
      return std::string(R"({"error":"no clickable element matching"})");
    }
    return std::string(R"({"chromeOffsetY":80,"items":[{"t":"Go to cart","x":40,"y":30,"type":"link"},
                                                        {"t":"Basket total","x":300,"y":200}]})");
  });

  struct Case {
    json arguments;
    json expected;
    std::vector<std::pair<double, double>> clicks;
    size_t scriptRuns;
  };
  const json notFound = {{"error", "'Sign out' not found on page"}};
  const Case cases[] = {
      {{{"text", "Pay now"}}, {{"status", "clicked"}, {"text", "Pay now"}}, {}, 1},
      {{{"text", "Go to cart"}, {"method", "dom"}}, {{"error", "no clickable element matching"}}, {}, 1},
      {{{"text", "Go to cart"}}, {{"status", "clicked"}, {"matched", "Go to cart"}}, {{140, 160}}, 2},
      // The cache now holds the walk's hits: clicked whatever the method.
      {{{"text", "CART"}, {"method", "vision"}}, {{"status", "clicked"}, {"matched", "Go to cart"}}, {{140, 160}}, 0},
      {{{"text", "Sign out"}, {"method", "vision"}}, notFound, {}, 0},
      {{{"text", "Sign out"}, {"method", "Vision"}}, notFound, {}, 1},
      {{{"text", "Sign out"}}, notFound, {}, 2},
  };
  for (auto& c : cases) {
    size_t before = browser->runs().size();
    json arguments = c.arguments;
    arguments["action"] = "click";
    EXPECT_EQ(callTool("system", arguments), c.expected) << arguments;
    EXPECT_EQ(browser->runs().size() - before, c.scriptRuns) << arguments;
    EXPECT_EQ(clickedAt(), c.clicks) << arguments;
  }
}

}  // namespace
}  // namespace vexa
