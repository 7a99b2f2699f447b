// Session start and end reached through the MCP endpoint: a tools/call over
// HTTP runs the dispatcher, the session code and the flow store on disk.
#include <gtest/gtest.h>

#include "app/mcp_server.h"
#include "ax/session_manager.h"
#include "base/http_client.h"
#include "base/test_support.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "stores/flow_store.h"

namespace vexa {
namespace {

using platform::ActivationPolicy;

class SessionOverMcpTest : public ::testing::Test {
 protected:
  SessionOverMcpTest() {
    workspace->addRunning({303, "Editor", "org.example.Editor", ActivationPolicy::regular, {}});
    server.start();
    auto reply = post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", json::object()},
                                   {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
    sessionId = reply.headers["mcp-session-id"];
  }

  base::HttpResponse post(const json& body) {
    base::HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(server.boundPort()) + "/mcp";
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
  std::shared_ptr<platform::fake::FakeAccessibility> fake =
      platform::fake::FakeAccessibility::fromFixture(VEXA_TEST_DATA_DIR "/session_apps.json");
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::Accessibility> accessibilityBackend{fake};
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  platform::ScopedBackend<platform::EventPoster> posterBackend{std::make_shared<platform::fake::FakeEventPoster>()};
  McpServer server{0, "token"};
  std::string sessionId;
  int nextId = 1;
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

  auto unresolved = callTool("session", {{"action", "start"}, {"apps", {"Nothing Like It"}}});
  EXPECT_EQ(unresolved["error"],
            "session start: none of apps=[\"Nothing Like It\"] could be resolved. For web entries pass "
            "chrome:<host> or safari:<host>. For native, pass a bundle_id or an installed app name.");
}

}  // namespace
}  // namespace vexa
