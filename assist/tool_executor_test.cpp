/*
 * Checks which way answers for a tool name: a control of the session first, then the page, then a
 * Shortcut, and last the session's answer for names of a control's form. The fixture's page notes
 * its calls as text, the recorder collects flow steps and a lambda notes the Shortcuts run, so a
 * test can also show what was left alone. The session's intent is empty in every call, so a
 * suggestion can appear only where a test passes an intent of its own.
 */
#include "assist/tool_executor.h"

#include "assist/executor_test_support.h"
#include "stores/flow_recorder.h"

namespace vexa {
namespace {

using testing::fillPage;
using testing::FoundToolsTest;

class ToolExecutorTest : public FoundToolsTest {
 protected:
  ToolExecutorTest() {
    // A native control runs without a page refresh, so the vectors its suggestion needs have to be
    // cached here.
    engine->cacheToolEmbeddings({{"click_save", "save"}, {"click_share", "share"}, {"click_search", "search"},
                                 {"fill_query", "search text"}, {"click_cart", "cart"}});
  }

  json run(const std::string& tool, const json& args = json::object(),
           const std::optional<std::string>& intent = std::nullopt) {
    return executor.execute(tool, args, "", intent);
  }

  FlowStore flows;
  FlowRecorder recorder{flows};
  json shortcutListing = json::object();
  std::vector<std::pair<std::string, std::optional<std::string>>> shortcutsRun;
  // Declared after the recorder because members are built in this order and the executor keeps a
  // reference to it. The lambdas capture the fixture, so a listing that a test sets later is the
  // one read.
  ToolExecutor executor{{session, page, recorder, suggest, [this] { return shortcutListing; },
                         [this](const std::string& name, const std::optional<std::string>& input) {
                           shortcutsRun.emplace_back(name, input);
                           return json{{"status", "completed"}, {"shortcut", name}, {"output", ""}};
                         }}};
};

TEST_F(ToolExecutorTest, NativeControlsComeBeforeThePage) {
  attachNotes();
  // click_save is offered by both surfaces, so the empty list of page calls below proves that the
  // session's control was chosen.
  fillPage(*CDPBridge::shared(), {"click_save", "click_cart"});
  json result = run("click_save", json::object(), "share");
  EXPECT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["suggested_next"], (json{{"tool", "click_share"}}));
  // Only a page refresh adds this key, so its absence shows that none was made.
  EXPECT_FALSE(result.contains("idle_wait"));
  EXPECT_TRUE(page.calls.empty());
}

TEST_F(ToolExecutorTest, APageToolIsRecordedRefreshedAndFollowedBySuggestion) {
  page.running = true;
  fillPage(*CDPBridge::shared(), {"click_search", "fill_query"}, "https://shop.example/");
  page.toolResults["click_search"] = {{"success", true}};
  page.toolResults["fill_query"] = {{"error", "element 2 is detached"}};
  page.summaries = {{{"url", "https://shop.example/s"}, {"title", "Results"}, {"element_count", 3},
                     {"tools", json::array({{{"name", "click_search"}, {"label", "search"}},
                                            {{"name", "fill_query"}, {"label", "search text"}},
                                            {{"name", "click_cart"}, {"label", "cart"}}})}}};
  recorder.beginRecording("Shop");

  // click_search is taken out of the candidates as the tool just used, which leaves fill_query,
  // whose label shares the word "search".
  json result = run("click_search", {{"value", "boots"}}, "search");
  EXPECT_EQ(result, json::parse(R"({"success": true, "url": "https://shop.example/s", "title": "Results",
    "tool_count": 3, "idle_wait": {"reason": "idle", "elapsed_ms": 180, "inflight": 0},
    "suggested_next": {"tool": "fill_query"}})"));
  EXPECT_EQ(page.calls, (std::vector<std::string>{R"(execute click_search on chrome {"value":"boots"})",
                                                  "idle 100 150 1500", "summary"}));

  // A page tool that fails leaves no step behind.
  run("fill_query", {{"value", "x"}});
  json steps = recorder.endRecording()["steps"];
  // The step holds the address the page had before the action, because it is recorded ahead of the
  // refresh, while the result above holds the summary's address.
  EXPECT_EQ(steps, json::parse(R"([{"step": 1, "tool": "click_search", "args": {"value": "boots"},
    "page_url": "https://shop.example/", "context": "cdp", "wait_ms": 300}])"));
}

TEST_F(ToolExecutorTest, PageToolsRunOnTheBridgeTheSearchReadsThem) {
  page.running = true;
  // Makes the application's bridge the current one, so the tool must run there and not on the
  // shared browser bridge.
  CDPBridge& chat = activateElectron();
  fillPage(chat, {"click_send"}, "app://chat/");
  page.toolResults["click_send"] = {{"success", true}};
  EXPECT_EQ(run("click_send")["success"], true);
  // Only the first call is compared, because the refresh after a success adds its own.
  EXPECT_EQ(page.calls.front(), "execute click_send on org.example.Chat {}");
}

TEST_F(ToolExecutorTest, APageToolThatFailsAnswersItsOwnError) {
  attachNotes();
  page.running = true;
  fillPage(*CDPBridge::shared(), {"fill_query"});
  page.toolResults["fill_query"] = {{"error", "element 2 is detached"}};
  struct Case {
    const char* tool;
    json expected;
  };
  // The page lists fill_query, so its own error is the answer. It does not list click_elsewhere,
  // yet a running browser is still asked, and after that failure the session answers. That makes
  // two page calls in all.
  const Case cases[] = {
      {"fill_query", {{"error", "element 2 is detached"}}},
      {"click_elsewhere", {{"error", "element 'click_elsewhere' not found. Call get_page_info to refresh."}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tool), c.expected) << c.tool;
  EXPECT_EQ(page.count("execute"), 2u);
}

TEST_F(ToolExecutorTest, UnknownNamesEndWithTheSessionsAnswerOrAsUnknown) {
  // Without a browser and a page map the page is never asked.
  const json noSession = {{"error", "no active session"}};
  const json notFound = {{"error", "element 'click_nowhere' not found. Call get_page_info to refresh."}};
  struct Case {
    const char* tool;
    json detached;  // no session attached
    json attached;
  };
  // "replace_note_body_2" has a control's form because that form is a plain prefix, while
  // "clickety" lacks the underscore of "click_" and stays unknown with or without a session.
  const Case cases[] = {
      {"click_nowhere", noSession, notFound},
      {"replace_note_body_2", noSession, {{"error", "element 'replace_note_body_2' not found. Call get_page_info to refresh."}}},
      {"ext.demo.echo", {{"error", "Unknown tool: ext.demo.echo"}}, {{"error", "Unknown tool: ext.demo.echo"}}},
      {"clickety", {{"error", "Unknown tool: clickety"}}, {{"error", "Unknown tool: clickety"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tool), c.detached) << c.tool;
  attachNotes();
  for (const auto& c : cases) EXPECT_EQ(run(c.tool), c.attached) << c.tool;
  EXPECT_TRUE(page.calls.empty());
}

TEST_F(ToolExecutorTest, ShortcutsRunByTheirSlug) {
  // The first and third names both give the slug make_gif_fast, and the first in the list is run.
  // "!!!" gives an empty slug, so the bare prefix "shortcut_" finds it.
  shortcutListing = {{"shortcuts", {"Make GIF (fast)", "Café Menü", "make-gif fast", "!!!"}}, {"count", 4}};
  struct Case {
    const char* tool;
    json arguments;
    std::optional<std::pair<std::string, std::optional<std::string>>> ran;
  };
  using Run = std::pair<std::string, std::optional<std::string>>;
  // An input that is not text is dropped and the Shortcut still runs. A slug must match whole, so
  // "shortcut_make_gif" finds nothing.
  const Case cases[] = {
      {"shortcut_make_gif_fast", {{"input", "a.mov"}}, Run{"Make GIF (fast)", "a.mov"}},
      {"shortcut_caf_men", {{"input", 3}}, Run{"Café Menü", std::nullopt}},
      {"shortcut_", json::object(), Run{"!!!", std::nullopt}},
      {"shortcut_make_gif", json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    shortcutsRun.clear();
    json result = run(c.tool, c.arguments);
    if (c.ran) {
      ASSERT_EQ(shortcutsRun.size(), 1u) << c.tool;
      EXPECT_EQ(shortcutsRun[0], *c.ran) << c.tool;
      EXPECT_EQ(result["status"], "completed");
    } else {
      EXPECT_EQ(result, (json{{"error", std::string("shortcut not found for tool: ") + c.tool}}));
      EXPECT_TRUE(shortcutsRun.empty());
    }
  }

  // With the browser running a Shortcut's name passes the page's not-found first.
  page.running = true;
  EXPECT_EQ(run("shortcut_make_gif_fast")["shortcut"], "Make GIF (fast)");
  EXPECT_EQ(page.count("execute shortcut_make_gif_fast"), 1u);

  // The second listing does hold the wanted name, but a single entry that is not text rules out
  // the whole list.
  for (json failed : {json{{"error", "shortcuts list failed: Shortcuts are not available on Linux"}},
                      json{{"shortcuts", {"Make GIF (fast)", 7}}}}) {
    shortcutListing = failed;
    EXPECT_EQ(run("shortcut_make_gif_fast"), (json{{"error", "shortcut not found for tool: shortcut_make_gif_fast"}}));
  }
}

TEST(ShortcutSlug, Examples) {
  // In "Résumé" each accented letter falls into a run of other characters, and the last one joins
  // the space after it, which gives r_sum_2024_final. Trimming comes before the cut to 50, so in
  // the last example 49 letters, "_" and "c" lose only the "c", and the "_" stays at the end.
  const std::pair<std::string, std::string> cases[] = {
      {"Make GIF (fast)", "make_gif_fast"},
      {"Café Menü", "caf_men"},
      {"!!!", ""},
      {"  Résumé 2024 -- Final ", "r_sum_2024_final"},
      {std::string(60, 'a'), std::string(50, 'a')},
      {"__" + std::string(49, 'b') + " c", std::string(49, 'b') + "_"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(shortcutSlug(name), slug) << name;
}

}  // namespace
}  // namespace vexa
