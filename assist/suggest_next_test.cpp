/*
 * Checks the suggestion of a next tool and the refresh of a page against the fixture's engine,
 * session and page. Tables of cases vary the surface, the intent and the page's replies, and each
 * case names itself when it fails. The refresh runs on a simulated clock, so the exact sleeps can
 * be compared as well as the result. Which tool is suggested depends on two things that a test
 * sets up apart: the tools the surface offers and the embeddings cached in the engine.
 */
#include "assist/suggest_next.h"

#include "assist/executor_test_support.h"

namespace vexa {
namespace {

using testing::fillPage;
using testing::FoundToolsTest;
using testing::keywordVector;

class SuggestNextTest : public FoundToolsTest {
 protected:
  // The text of click_share holds "save" as well as "share", which makes it the runner-up for
  // "save" once click_save is taken out. The last two tools are offered only by the page maps that
  // the cases fill in, not by the attached session.
  void cacheTools() {
    engine->cacheToolEmbeddings({{"click_save", "save"},
                                 {"click_share", "share and save"},
                                 {"fill_state", "state"},
                                 {"click_search", "search"},
                                 {"click_cart", "cart"}});
  }
};

TEST_F(SuggestNextTest, ProposesTheClosestOtherToolOfTheCurrentSurface) {
  attachNotes();
  cacheTools();
  struct Case {
    const char* name;
    bool browserRunning;
    std::vector<std::string> pageTools;
    std::string toolName;
    json result;
    std::optional<std::string> intent;
    std::string sessionIntent;
    json expected;
  };
  const json ok = {{"status", "ok"}};
  const json none = json::object();
  const auto next = [](const char* tool) { return json{{"suggested_next", {{"tool", tool}}}}; };
  // The error result carries the number 0, which shows that the key's presence counts and not its
  // value. In the case of a page map without a browser, "search save" matches a page tool too, yet
  // click_save wins because the map is not read while the browser is stopped.
  const Case cases[] = {
      {"the session's intent", false, {}, "fill_state", ok, std::nullopt, "save", next("click_save")},
      {"the call's intent wins", false, {}, "fill_state", ok, "share", "save", next("click_share")},
      {"an empty call intent wins too", false, {}, "fill_state", ok, "", "save", none},
      {"no intent at all", false, {}, "fill_state", ok, std::nullopt, "", none},
      {"an error result", false, {}, "fill_state", {{"error", 0}}, "save", "", none},
      {"the tool just used is removed", false, {}, "click_save", ok, "save", "", next("click_share")},
      {"a name of no tool removes nothing", false, {}, "web action", ok, "save", "", next("click_save")},
      {"the page's tools while the browser runs", true, {"click_search", "click_cart"}, "web action", ok,
       "search", "", next("click_search")},
      {"the only page tool is the one used", true, {"click_search"}, "click_search", ok, "search", "", none},
      {"a page map without a browser", false, {"click_search", "click_cart"}, "x", ok, "search save", "",
       next("click_save")},
      {"a running browser without page tools", true, {}, "x", ok, "state", "", next("fill_state")},
  };
  for (const auto& c : cases) {
    page.running = c.browserRunning;
    // Replaces the page's tools for each case, so that none are left over from the one before.
    fillPage(*CDPBridge::shared(), c.pageTools);
    EXPECT_EQ(suggest.addSuggestion(c.toolName, c.result, c.intent, c.sessionIntent), c.expected) << c.name;
  }
}

TEST_F(SuggestNextTest, NothingWithoutASurfaceOrAReadyEngine) {
  // The tools are cached first, so that the empty answer comes from the missing session and not
  // from missing embeddings.
  cacheTools();
  EXPECT_EQ(suggest.addSuggestion("x", json::object(), "save", ""), json::object()) << "no session";

  attachNotes();
  EXPECT_EQ(suggest.addSuggestion("x", json::object(), "save", ""), (json{{"suggested_next", {{"tool", "click_save"}}}}));
  // The same call has just found click_save, so the shutdown alone accounts for the empty answer
  // that follows.
  engine->shutdown();
  EXPECT_EQ(suggest.addSuggestion("x", json::object(), "save", ""), json::object()) << "engine not ready";
}

TEST_F(SuggestNextTest, RefreshWaitsForTheNetworkAndPollsOnlyUnchangedFillPages) {
  const json idle = {{"reason", "idle"}, {"elapsed_ms", 180}, {"inflight", 0}};
  const auto summary = [](int count) {
    return json{{"url", "https://shop.example/cart"}, {"title", "Cart"}, {"element_count", count},
                {"tools", json::array({{{"name", "click_pay"}, {"label", "pay"}}})}};
  };
  const auto refreshed = [&](int count) {
    return json{{"status", "ok"}, {"url", "https://shop.example/cart"}, {"title", "Cart"}, {"tool_count", count},
                {"idle_wait", idle}};
  };
  // The summaries are the page's replies in turn, and the last one repeats when more are asked
  // for. The count in summariesTaken includes the reading made before any polling.
  struct Case {
    const char* name;
    bool browserRunning;
    std::string toolName;
    json result;
    std::vector<json> summaries;
    json expected;
    size_t summariesTaken;
    std::vector<long> sleeps;
  };
  const json ok = {{"status", "ok"}};
  // The page map filled in below lists two tools, so summary(2) means no change and summary(5)
  // means an immediate one. In the case that changes later, the first reading and two polls give 2
  // and the third poll gives 4: four summaries and three sleeps. In the case that never changes,
  // one reading and 11 polls make 12 before the 800 ms are over.
  const Case cases[] = {
      {"an error result", true, "fill_q", {{"error", "x"}}, {summary(2)}, {{"error", "x"}}, 0, {}},
      {"no browser", false, "fill_q", ok, {summary(2)}, ok, 0, {}},
      {"a summary that failed", true, "click_go", ok, {{{"error", "CDP not connected"}}}, ok, 1, {}},
      {"a click is never polled", true, "click_go", ok, {summary(2)}, refreshed(2), 1, {}},
      {"a fill whose page changed at once", true, "fill_q", ok, {summary(5)}, refreshed(5), 1, {}},
      {"a fill whose page changes later", true, "fill_q", ok, {summary(2), summary(2), summary(2), summary(4)},
       refreshed(4), 4, {75, 75, 75}},
      {"a fill whose page never changes", true, "fill_q", ok, {summary(2)}, refreshed(2), 12,
       std::vector<long>(11, 75)},
      {"the element count, not the tools listed", true, "click_go",
       ok, {{{"url", ""}, {"title", 3}, {"element_count", 9}, {"tools", json::array()}}},
       {{"status", "ok"}, {"tool_count", 9}, {"idle_wait", idle}}, 1, {}},
  };
  for (const auto& c : cases) {
    // A new clock for each case keeps the recorded sleeps apart, and a new SuggestNext is needed
    // to use it.
    testing::SimulatedClock clock;
    SuggestNext refresh({*engine, session, page, clock.clock()});
    page.running = c.browserRunning;
    page.calls.clear();
    page.summaries.assign(c.summaries.begin(), c.summaries.end());
    fillPage(*CDPBridge::shared(), {"click_go", "fill_q"});
    EXPECT_EQ(refresh.refreshAfterFill(c.result, c.toolName), c.expected) << c.name;
    EXPECT_EQ(page.count("summary"), c.summariesTaken) << c.name;
    // The wait runs once whenever a summary is read at all, with its minimum, quiet and maximum
    // times in that order. Polling never waits for the network again.
    EXPECT_EQ(page.count("idle 100 150 1500"), c.summariesTaken ? 1u : 0u) << c.name;
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
  }
}

TEST_F(SuggestNextTest, RefreshMakesThePageToolsTheEnginesToolSet) {
  page.running = true;
  // Each entry tries one rule for the embedded text. The label beats the description, an empty
  // label gives way to it, and a description that is a number leaves the name. The last two
  // entries have no usable name and are dropped, so three tools remain.
  page.summaries = {{{"element_count", 4},
                     {"tools", json::array({{{"name", "click_a"}, {"label", "save"}, {"description", "cart"}},
                                            {{"name", "click_b"}, {"label", ""}, {"description", "share"}},
                                            {{"name", "click_cart"}, {"description", 7}},
                                            {{"label", "nameless"}},
                                            "not a tool"})}}};
  suggest.refreshAfterFill(json::object(), "click_a");
  auto tools = engine->toolEmbeddings();
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools["click_a"], keywordVector("save"));
  EXPECT_EQ(tools["click_b"], keywordVector("share"));
  EXPECT_EQ(tools["click_cart"], keywordVector("click_cart"));
}

TEST(SuggestNext, PageChangingActions) {
  // A prefix counts even with nothing after it, as in "switch_tab_", but "click" without its
  // underscore does not.
  const std::pair<const char*, bool> cases[] = {
      {"click_save", true},     {"navigate_home", true}, {"toggle_dark", true},     {"select_size", true},
      {"switch_tab_2", true},   {"switch_tab_", true},   {"web_navigate", true},    {"web_navigate_back", false},
      {"fill_search", false},   {"click", false},        {"type_text", false},      {"", false},
  };
  for (auto [name, changes] : cases) EXPECT_EQ(SuggestNext::isPageChangingAction(name), changes) << name;
}

}  // namespace
}  // namespace vexa
