/*
 * Checks the script builder on handmade steps, the filter for actionable page tools, and a whole
 * walk-through. The table cases build steps with step() and compare complete scripts, so a
 * superfluous or missing wait fails as well as a wrong entry. The fixture test runs tools through
 * a real executor and recorder while the shared bridge's page is swapped between calls, then ends
 * the recording and compares the answer.
 */
#include "tools/dry_run_tool.h"

#include <gtest/gtest.h>

#include "assist/executor_test_support.h"
#include "assist/tool_executor.h"
#include "browser/cdp_bridge.h"
#include "speech/tts_manager.h"
#include "stores/flow_recorder.h"

namespace vexa::tools {
namespace {

// A recorded step with the page tools its context listed.
json step(const char* tool, json args = nullptr, std::optional<std::vector<std::string>> tools = std::nullopt) {
  // Null args leave the "args" key out altogether, which is how the cases reach the fallback
  // values.
  json s = {{"tool", tool}};
  if (!args.is_null()) s["args"] = args;
  // Dumped to text, because the script builder parses a context only from a string.
  if (tools) s["context"] = json{{"availableTools", *tools}, {"toolCount", tools->size()}}.dump();
  return s;
}

// The expected entry for toggles and page navigations as well, since they share the action
// "click".
json click(const char* tool, const std::vector<std::string>& tools) {
  return {{"action", "click"}, {"tool", tool}, {"available_tools", tools}, {"tool_count", tools.size()}};
}

json waitFor(const char* tool) { return {{"action", "wait_for_tool"}, {"tool", tool}}; }

TEST(DryRunScript, EntriesAndInsertedWaits) {
  struct Case {
    const char* name;
    json steps;
    json script;
  };
  // In the first case the page of fill_user adds fill_pass and click_submit to what click_login
  // saw, and the wait names fill_pass, the earlier of the two. In the case without new names
  // click_a disappears from the page, which calls for no wait.
  const Case cases[] = {
      {"a wait for the new control",
       {step("click_login", nullptr, {{"click_login", "fill_user"}}),
        step("fill_user", {{"value", "ann"}}, {{"fill_user", "fill_pass", "click_submit"}})},
       {click("click_login", {"click_login", "fill_user"}), waitFor("fill_pass"),
        {{"action", "fill"}, {"tool", "fill_user"}, {"value", "ann"}}}},
      {"the first new name without a preferred prefix",
       {step("click_menu", nullptr, {{"click_menu"}}),
        step("toggle_dark", nullptr, {{"click_menu", "navigate_docs", "toggle_dark"}})},
       {click("click_menu", {"click_menu"}), waitFor("navigate_docs"),
        click("toggle_dark", {"click_menu", "navigate_docs", "toggle_dark"})}},
      {"no new names, no wait",
       {step("click_a", nullptr, {{"click_a", "click_b"}}), step("click_b", nullptr, {{"click_b"}})},
       {click("click_a", {"click_a", "click_b"}), click("click_b", {"click_b"})}},
      {"no wait after the last step", {step("click_a", nullptr, {{"click_a"}})}, {click("click_a", {"click_a"})}},
      {"only clicks and navigations wait",
       {step("fill_a", nullptr, {{"fill_a"}}), step("click_b", nullptr, {{"fill_a", "click_b"}})},
       {{{"action", "fill"}, {"tool", "fill_a"}, {"value", ""}}, click("click_b", {"fill_a", "click_b"})}},
      {"a navigation with its page",
       {[] {
          // The address sits on the step itself, beside "args", where the navigation branch looks
          // for it.
          json s = step("web_navigate", {{"path", "/docs"}}, {{"click_home"}});
          s["page_url"] = "https://site.example/docs";
          return s;
        }(),
        step("click_next", nullptr, {{"click_home", "select_version", "click_next"}})},
       {{{"action", "navigate"}, {"path", "/docs"}, {"page_url", "https://site.example/docs"},
         {"available_tools", {"click_home"}}, {"tool_count", 1}},
        waitFor("select_version"), click("click_next", {"click_home", "select_version", "click_next"})}},
      {"speech, keys and text keep their values",
       {step("speak", {{"text", "hi"}}), step("speak", {{"voice", "emma"}}), step("press_key", {{"key", 13}}),
        step("type_text", {{"text", "abc"}}), step("type_text")},
       {{{"action", "speak"}, {"text", "hi"}, {"voice", "brian"}},
        {{"action", "speak"}, {"text", ""}, {"voice", "emma"}},
        {{"action", "press_key"}, {"key", 13}},
        {{"action", "type_text"}, {"text", "abc"}},
        {{"action", "type_text"}, {"text", ""}}}},
      {"scroll carries its context as the viewport, other tools their args",
       {[] {
          json s = step("scroll", {{"dy", 200}});
          // Here the context is a scroll position instead of a tool list, and it has to come out
          // as an object, not as text.
          s["context"] = R"({"x":0,"y":400})";
          return s;
        }(),
        step("get_clipboard"), json{{"tool", 7}}},
       {{{"action", "execute"}, {"tool", "scroll"}, {"args", {{"dy", 200}}}, {"viewport", {{"x", 0}, {"y", 400}}}},
        {{"action", "execute"}, {"tool", "get_clipboard"}, {"args", json::object()}},
        {{"action", "execute"}, {"tool", ""}, {"args", json::object()}}}},
      {"contexts that list no page tools",
       {[] {
          // Not valid JSON, so the entry carries neither "available_tools" nor "tool_count".
          json s = step("click_a");
          s["context"] = "cdp";
          return s;
        }(),
        [] {
          json s = step("navigate_b");
          // The number 1 spoils the whole list, so nothing is waited for after click_a. It also
          // leaves navigate_b with no known tools, which makes click_c new and brings the wait
          // before it.
          s["context"] = R"({"availableTools": ["x", 1]})";
          return s;
        }(),
        step("click_c", nullptr, {{"click_c"}})},
       {{{"action", "click"}, {"tool", "click_a"}}, {{"action", "click"}, {"tool", "navigate_b"}},
        waitFor("click_c"), click("click_c", {"click_c"})}},
  };
  for (const auto& c : cases) {
    // "brian" is the default voice and shows up only where a speak step names none; the step with
    // "emma" keeps its own.
    EXPECT_EQ(dryRunScript(c.steps, "brian"), c.script) << c.name;
  }
}

TEST(DryRunScript, PageToolsOfTheActiveBridge) {
  auto bridge = CDPBridge::shared();
  testing::fillPage(*bridge, {"click_a", "fill_b", "read_c", "navigate_d", "select_e", "toggle_f", "switch_tab_g",
                              "scroll_h"});
  // read_c and scroll_h drop out. The others are expected in name order, so switch_tab_g comes
  // before toggle_f although it was filled in after it.
  EXPECT_EQ(actionablePageTools(*bridge),
            (std::vector<std::string>{"click_a", "fill_b", "navigate_d", "select_e", "switch_tab_g", "toggle_f"}));
  // The bridge is shared, so its page is emptied to keep these names out of later tests.
  testing::fillPage(*bridge, {});
}

// A walk-through over page tools: each step keeps the page's tools of its
// moment, and the script waits where the page grew.
class DryRunTest : public testing::FoundToolsTest {
 protected:
  // The order of these members matters: the recorder is built on the store, and the executor on
  // the recorder.
  FlowStore flows;
  FlowRecorder recorder{flows};
  // No provider: the script has no spoken step to give a voice.
  TTSManager speech{std::vector<std::shared_ptr<TTSProvider>>{}};
  ToolExecutor executor{{session, page, recorder, suggest, [] { return json::object(); },
                         [](const std::string&, const std::optional<std::string>&) { return json::object(); }}};
};

TEST_F(DryRunTest, RecordsPageToolsAndAnswersTheScript) {
  // The text "true" is no boolean here, so this call starts nothing.
  EXPECT_EQ(dryRun({{"active", "true"}}, recorder, speech), (json{{"error", "missing 'active' (true/false)"}}));
  EXPECT_EQ(dryRun({{"active", 1}}, recorder, speech)["status"], "dry_run_started") << "1 is true as in every tool";

  page.running = true;
  page.toolResults = {{"click_login", {{"success", true}}}, {"fill_user", {{"success", true}}}};
  // read_terms has no actionable prefix and must be missing from the recorded list, which leaves a
  // "tool_count" of 2.
  testing::fillPage(*CDPBridge::shared(), {"click_login", "fill_user", "read_terms"});
  executor.execute("click_login", json::object(), "", std::nullopt);
  // Swapped between the two calls, so the click keeps the earlier page and the fill records this
  // one. Of its actionable names only fill_pass is new.
  testing::fillPage(*CDPBridge::shared(), {"fill_pass", "fill_user", "read_help"});
  executor.execute("fill_user", {{"value", "ann"}}, "", std::nullopt);

  // The count of 3 is made of the click, the inserted wait and the fill.
  EXPECT_EQ(dryRun({{"active", false}}, recorder, speech), json::parse(R"({"status": "dry_run_complete", "step_count": 3,
    "script": [{"action": "click", "tool": "click_login", "available_tools": ["click_login", "fill_user"],
                "tool_count": 2},
               {"action": "wait_for_tool", "tool": "fill_pass"},
               {"action": "fill", "tool": "fill_user", "value": "ann"}]})"));
  EXPECT_FALSE(recorder.isRecording());
  // The ended dry run does not appear among the stored flows.
  EXPECT_EQ(flows.listFlows(), json::array());
  // Ending again with no recording under way answers an empty script, not an error.
  EXPECT_EQ(dryRun({{"active", false}}, recorder, speech), json::parse(R"({"status": "dry_run_complete", "step_count": 0,
    "script": []})"));
}

}  // namespace
}  // namespace vexa::tools
