/*
 * Exercises both forms of the execute tool. Batches run against a router whose nested calls are
 * recorded and answered by the fixture, so the arguments of each step can be compared as well as
 * the answer. The single form goes through a real executor to a fake page, where the recorded call
 * text shows which arguments arrived. A test clock collects the pauses.
 */
#include "tools/execute_tool.h"

#include "assist/executor_test_support.h"
#include "assist/tool_executor.h"
#include "stores/flow_recorder.h"

namespace vexa::tools {
namespace {

using testing::fillPage;
using testing::FoundToolsTest;

// Nested calls answer their name and arguments, or an error for "fail".
class ExecuteToolTest : public FoundToolsTest {
 protected:
  ExecuteToolTest() {
    router.callTool = [this](const std::string& name, const json& arguments) -> json {
      nested.push_back({name, arguments});
      if (name == "fail") return {{"error", "failed"}};
      return {{"ran", name}};
    };
  }

  json execute(const json& arguments) {
    // Each run starts from an empty list, so a case sees only its own nested calls.
    nested.clear();
    const std::string name = "execute";
    return executeTool(Call{name, arguments, router}, executor, time.clock());
  }

  RouterSession routerSession;
  // Starts without a call function, which the constructor fills in. The session is declared first
  // because the router is initialised from it.
  DispatchContext router{nullptr, routerSession};
  std::vector<std::pair<std::string, json>> nested;
  FlowStore flows;
  FlowRecorder recorder{flows};
  ToolExecutor executor{{session, page, recorder, suggest, [] { return json::object(); },
                         [](const std::string&, const std::optional<std::string>&) { return json::object(); }}};
};

TEST_F(ExecuteToolTest, BatchStepsAndTheirArguments) {
  struct Case {
    const char* name;
    json arguments;
    json answer;
    std::vector<std::pair<std::string, json>> nested;
  };
  // Shared by the cases where neither form applies. A list with one element that is no object
  // counts as no steps at all, so the valid object beside it does not run either.
  const json required = {{"error", "execute: 'tool' or 'steps' parameter is required"}};
  // In the batch with failures, steps 2 and 3 have no usable tool name. They still get records and
  // count towards the 4, while only "fail" and "ok" reach the router.
  const Case cases[] = {
      {"neither form", json::object(), required, {}},
      {"a step that is no object", {{"steps", json::array({json::object(), 1})}}, required, {}},
      {"an empty batch", {{"steps", json::array()}}, json::parse(R"({"steps": [], "count": 0})"), {}},
      {"non-empty args win over flat keys",
       {{"steps", {{{"tool", "type_text"}, {"args", {{"text", "inside"}}}, {"text", "beside"}}}}},
       json::parse(R"({"steps": [{"step": 1, "tool": "type_text", "result": {"ran": "type_text"}}], "count": 1})"),
       {{"type_text", {{"text", "inside"}}}}},
      {"empty args give way to flat keys",
       {{"steps", {{{"tool", "type_text"}, {"args", json::object()}, {"text", "beside"}}}}},
       json::parse(R"({"steps": [{"step": 1, "tool": "type_text", "result": {"ran": "type_text"}}], "count": 1})"),
       {{"type_text", {{"text", "beside"}}}}},
      {"a lone tool runs with nothing", {{"steps", {{{"tool", "get_clipboard"}}}}},
       json::parse(R"({"steps": [{"step": 1, "tool": "get_clipboard", "result": {"ran": "get_clipboard"}}],
         "count": 1})"),
       {{"get_clipboard", json::object()}}},
      {"failures and missing tools do not stop the batch",
       {{"steps", {{{"tool", "fail"}}, {{"args", {{"a", 1}}}}, {{"tool", 5}}, {{"tool", "ok"}}}}},
       json::parse(R"({"steps": [{"step": 1, "tool": "fail", "result": {"error": "failed"}},
         {"step": 2, "error": "missing 'tool' in step"}, {"step": 3, "error": "missing 'tool' in step"},
         {"step": 4, "tool": "ok", "result": {"ran": "ok"}}], "count": 4})"),
       {{"fail", json::object()}, {"ok", json::object()}}},
      {"steps win over tool", {{"steps", {{{"tool", "ok"}}}}, {"tool", "click_x"}, {"intent", "i"}},
       json::parse(R"({"steps": [{"step": 1, "tool": "ok", "result": {"ran": "ok"}}], "count": 1})"),
       {{"ok", json::object()}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(execute(c.arguments), c.answer) << c.name;
    EXPECT_EQ(nested, c.nested) << c.name;
  }
}

TEST_F(ExecuteToolTest, PageChangingStepsPauseAfterwards) {
  // Every step also carries a flat "action" of "navigate", to show that only the tool's name
  // decides on a pause.
  json steps = json::array();
  for (const char* tool : {"click_login", "type_text", "navigate_home", "click_at", "web", "clickable", "x_click"})
    steps.push_back({{"tool", tool}, {"action", "navigate"}});
  EXPECT_EQ(execute({{"steps", steps}})["count"], 7);
  // The four pauses belong to click_login, navigate_home, click_at and clickable. type_text, web
  // and x_click get none.
  EXPECT_EQ(time.sleeps(), (std::vector<long>{300, 300, 300, 300}));
}

TEST_F(ExecuteToolTest, TheSingleFormHandsTheToolToTheExecutor) {
  // Each tool is tied to a different intent text, so the suggestion reveals which intent was used.
  engine->cacheToolEmbeddings({{"click_go", "search"}, {"click_cart", "cart"}});
  page.running = true;
  fillPage(*CDPBridge::shared(), {"click_go", "click_cart"});
  page.toolResults["click_go"] = {{"success", true}};
  // The session says "search" while the call below says "cart".
  routerSession.setSessionIntent("search");

  json answer = execute({{"tool", "click_go"}, {"intent", "cart"}, {"value", 1}});
  // "tool" and "intent" are stripped; only the value reaches the page.
  EXPECT_EQ(page.calls.front(), R"(execute click_go on chrome {"value":1})");
  // click_cart follows from the call's own intent, which here prevails over the session's.
  EXPECT_EQ(answer["suggested_next"], (json{{"tool", "click_cart"}}));
  // The single form does not pass through the router's nested calls.
  EXPECT_TRUE(nested.empty());

  // A step that is no object makes the steps absent, so "tool" runs, with
  // everything but "tool" and "intent".
  page.calls.clear();
  execute({{"tool", "click_go"}, {"steps", json::array({"click_go"})}, {"intent", 4}});
  // The numeric intent is gone from the arguments although it was not usable, while the rejected
  // "steps" are passed on unchanged.
  EXPECT_EQ(page.calls.front(), R"(execute click_go on chrome {"steps":["click_go"]})");
}

}  // namespace
}  // namespace vexa::tools
