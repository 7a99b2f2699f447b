/*
 * Exercises PageScans against ScriptedPage, whose replies are canned, and against a headless
 * Chromium that loads fixture pages. The table tests call the static functions directly. The
 * scripted tests check what a scan record becomes in the stored state and in the answer, failures
 * included. The browser tests check tools, catalogue, freshness, the retry, dialogs and concurrent
 * readers on pages that really render. In scripted tests a new reply for a command replaces the
 * earlier one, so each step sets its reply before it scans.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scripted_session.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScriptedSession;
using testing::event;

const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/page_scan";

// Rows with toolCount 5 get past the first check, so that a later one decides. The limits are
// tested from both sides: 4 of 10 tagged gives 8 < 10 and a reason, 5 of 10 gives 10 < 10 and
// none, and three cards fall short of the more than three required.
TEST(PageScan, UnhydratedReasons) {
  struct Case {
    const char* name;
    json answer;
    std::optional<std::string> reason;
  };
  const json hydrated = {{"toolCount", 5}};
  const std::vector<Case> cases = {
      {"an error answer has no tools", {{"error", "Scan returned no data"}}, "0 tools"},
      {"tools present", hydrated, std::nullopt},
      {"a grid with 0 rows", {{"toolCount", 5}, {"grids", {{{"row_count", 0}}}}}, "grid present, 0 rows"},
      {"a grid without a row count", {{"toolCount", 5}, {"grids", {{{"headers", json::array()}}}}}, std::nullopt},
      {"named inputs without fill tools",
       {{"toolCount", 5}, {"form_fields_in_dom", 3}, {"fill_tool_count", 0}},
       "form present (3 named inputs), 0 fill tools"},
      {"cards mostly untagged",
       {{"toolCount", 5}, {"result_card_count", 4}, {"card_interactives_in_dom", 10}, {"card_interactives_tagged", 4}},
       "4 result cards, 4/10 card interactives tagged"},
      {"half the card interactives tagged",
       {{"toolCount", 5}, {"result_card_count", 4}, {"card_interactives_in_dom", 10}, {"card_interactives_tagged", 5}},
       std::nullopt},
      {"three cards",
       {{"toolCount", 5}, {"result_card_count", 3}, {"card_interactives_in_dom", 10}, {"card_interactives_tagged", 0}},
       std::nullopt},
      {"the first reason wins",
       {{"toolCount", 0}, {"grids", {{{"row_count", 0}}}}, {"form_fields_in_dom", 2}},
       "0 tools"},
  };
  for (const auto& c : cases) EXPECT_EQ(PageScans::unhydratedReason(c.answer), c.reason) << c.name;
}

// The rows fix the wording and the can list for each kind of element, including the list's order,
// since JSON arrays compare in order. The letter case of inputType and role must not matter
// ("SUBMIT", "ComboBox"). With hasPopup set, a searchbox also gets click and select, while a
// textbox keeps only focus and type.
TEST(PageScan, ToolDescriptors) {
  struct Case {
    const char* toolName;
    json element;
    std::string description;
    json can;
  };
  const std::vector<Case> cases = {
      {"click_save", {{"kind", "button"}, {"label", "Save"}, {"isSubmit", true}}, "Click \"Save\"",
       {"click", "focus", "submit"}},
      {"navigate_home", {{"kind", "link"}, {"label", "Home"}}, "Click \"Home\"", {"click", "focus"}},
      {"fill_go", {{"kind", "input"}, {"label", "Go"}, {"inputType", "SUBMIT"}}, "Fill \"Go\"",
       {"click", "focus", "submit"}},
      {"fill_more", {{"kind", "input"}, {"label", "More"}, {"inputType", "button"}}, "Fill \"More\"",
       {"click", "focus"}},
      {"fill_city", {{"kind", "input"}, {"label", "City"}, {"role", "ComboBox"}}, "Fill \"City\"",
       {"click", "focus", "select", "type"}},
      {"fill_query", {{"kind", "input"}, {"label", "Query"}, {"role", "textbox"}, {"hasPopup", true}},
       "Fill \"Query\"", {"focus", "type"}},
      {"fill_find", {{"kind", "input"}, {"label", "Find"}, {"role", "searchbox"}, {"hasPopup", true}},
       "Fill \"Find\"", {"click", "focus", "select", "type"}},
      {"select_size", {{"kind", "select"}, {"label", "Size"}}, "Select \"Size\"", {"click", "focus", "select"}},
      {"select_plan", {{"kind", "radio_group"}, {"label", "Plan"}}, "Select \"Plan\"", {"click", "toggle", "focus"}},
      {"toggle_dark", {{"kind", "switch"}, {"label", "Dark"}}, "Toggle \"Dark\"", {"click", "toggle", "focus"}},
      {"switch_tab_views", {{"kind", "tab_group"}, {"label", "Views"}}, "Use \"Views\"", {"click"}},
      {"click_element_12", {{"kind", "button"}}, "Click \"\"", {"click", "focus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toolName);
    json element = c.element;
    // Matches the elementId 7 given to the tool below, without which no descriptor would come
    // back. The tool's own label must not surface: the row without an element label expects an
    // empty pair of quotes.
    element["id"] = 7;
    json descriptors = PageScans::buildToolDescriptors({{c.toolName, {7, "any", "ignored label"}}}, {element}, {});
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0]["description"], c.description);
    EXPECT_EQ(descriptors[0]["can"], c.can);
    EXPECT_EQ(descriptors[0]["vexa_id"], 7);
    EXPECT_TRUE(descriptors[0]["role_attr"].is_null()) << "the key is always there";
  }

  // The tool's label "Send — Card" differs from the element's "Send", so the result shows which
  // one is used. The second tool points at id 9, which no element has.
  json element = {{"id", 3},          {"kind", "button"}, {"label", "Send"}, {"tagName", "button"},
                  {"roleAttr", "tab"}, {"hasHref", false}, {"container", "search"}};
  json descriptors = PageScans::buildToolDescriptors(
      {{"click_send", {3, "click", "Send — Card"}}, {"click_gone", {9, "click", "Gone"}}}, {element},
      {{"click_send", "role=button label=Send"}});
  ASSERT_EQ(descriptors.size(), 1u) << "a tool without its element has no descriptor";
  // Compares the whole object, so an unexpected extra key fails the test just as a missing one
  // does.
  EXPECT_EQ(descriptors[0], json({{"name", "click_send"},
                                  {"label", "Send"},
                                  {"type", "button"},
                                  {"description", "Click \"Send\""},
                                  {"vexa_id", 3},
                                  {"tag_name", "button"},
                                  {"role_attr", "tab"},
                                  {"has_href", false},
                                  {"can", {"click", "focus"}},
                                  {"container", "search"},
                                  {"signature", "role=button label=Send"}}));
}

// A scripted session whose agent world exists and whose page answers what the test sets.
// Its scans reach the scan-shadow log, which lives in HOME.
struct ScriptedPage : ScriptedSession {
  testing::ScopedTempHome home;
  // Announces a context named "vexa" with id 3 in frame "F", as Chromium reports a new script
  // world. The default fingerprint lets a test set its own only where freshness matters.
  ScriptedPage() {
    emit({event("Runtime.executionContextCreated",
                {{"context", {{"id", 3}, {"name", "vexa"}, {"auxData", {{"frameId", "F"}}}}}})});
    fingerprint("https://shop.test/|4|2");
  }
  void record(json value) { answer("Runtime.callFunctionOn", {{"result", {{"type", "object"}, {"value", value}}}}); }
  // Every Runtime.evaluate gets this same reply, including the element count that scanPage sends
  // beside the fingerprint. The count then finds a string where it wants an integer and falls back
  // to 0.
  void fingerprint(json value) { answer("Runtime.evaluate", {{"result", {{"type", "string"}, {"value", value}}}}); }
};

// The steps build on one another: a good scan fills the state, two failing ones must leave it
// alone, and a last one without a fingerprint makes it stale. Reordering them changes what the
// later checks mean.
TEST(PageScan, TheScanRecordBecomesTheStoredStateAndTheAnswer) {
  ScriptedPage page;
  page.session->withState([](CDPBridge::State& s) { s.pageUrl = "https://before.test/"; });
  page.record({{"elements", {{{"id", 1}, {"kind", "button"}, {"label", "Buy"}}, {{"id", 2}, {"kind", "link"}, {"label", "Home"}}}},
               {"containers", json::array()},
               {"tools",
                {{{"name", "click_buy"}, {"elementId", 1}, {"action", "click"}, {"description", "Buy — Tea"}},
                 {{"name", "navigate_home"}, {"elementId", 2}, {"action", "navigate"}, {"label", "Home"}},
                 {{"name", "click_nothing"}, {"action", "click"}}}},
               {"grids", json::array()},
               {"title", "Shop"},
               {"form_fields_in_dom", 0},
               {"fill_tool_count", 0},
               {"modal_active", true},
               {"modal", {{"label", "Cart"}, {"role", "dialog"}}}});
  testing::LogCapture log;
  json answer = page.session->pageScans().pageSummary();
  // Three tools go in and two come out, because click_nothing has no elementId and is dropped
  // before anything is stored.
  EXPECT_EQ(answer["toolCount"], 2);
  EXPECT_EQ(answer["element_count"], 2);
  EXPECT_EQ(answer["url"], "https://before.test/") << "a record without url keeps the previous one";
  EXPECT_EQ(answer["title"], "Shop");
  EXPECT_EQ(answer["status"], "scanned");
  EXPECT_EQ(answer["modal"], json({{"label", "Cart"}, {"role", "dialog"}}));
  // The empty grids list is left out of the answer, while a count of 0 is kept because the record
  // has it.
  EXPECT_FALSE(answer.contains("grids"));
  EXPECT_EQ(answer["form_fields_in_dom"], 0);
  EXPECT_TRUE(log.contains("[cdp-bridge] Scanned 2 elements, 2 tools, 0 grids from https://before.test/"))
      << log.text();
  // Copies both values out in one withState call, so they belong to the same scan and stay valid
  // after the callback ends.
  auto [tools, fingerprint] =
      page.session->pageScans().withState([](PageScans::State& s) { return std::pair(s.toolMap, s.poolFingerprint); });
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools["click_buy"].label, "Buy — Tea") << "the description stands in for a missing label";
  EXPECT_EQ(fingerprint, "https://shop.test/|4|2");
  EXPECT_TRUE(page.session->pageScans().isToolPoolFresh());
  // Only the live reply changes here; the stored fingerprint is still the one taken during the
  // scan, ending in |4|2.
  page.fingerprint("https://shop.test/|5|2");
  EXPECT_FALSE(page.session->pageScans().isToolPoolFresh()) << "one more button";

  // A throwing agent: reported, retried once, and the stored tools stay.
  page.answer("Runtime.callFunctionOn",
              {{"result", {{"type", "object"}, {"subtype", "error"}, {"description", "Error: boom"}}},
               {"exceptionDetails", {{"text", "Uncaught"}}}});
  // The earlier scan already sent such commands, so only the difference counts: one for the first
  // try and one for the single retry.
  size_t callsBefore = page.commandsNamed("Runtime.callFunctionOn");
  json failed = page.session->pageScans().pageSummary();
  EXPECT_EQ(failed, json({{"error", "Scan JS error: Error: boom"}}));
  EXPECT_EQ(page.commandsNamed("Runtime.callFunctionOn") - callsBefore, 2u);
  EXPECT_TRUE(log.contains("Scan unhydrated (0 tools) — waiting for idle before retry"));
  EXPECT_EQ(page.session->pageScans().withState([](PageScans::State& s) { return s.toolMap.size(); }), 2u);

  // Calls scanPage directly, which skips the retry and the network wait of pageSummary. An
  // undefined result has no description, hence the generic message.
  page.answer("Runtime.callFunctionOn", {{"result", {{"type", "undefined"}}}});
  EXPECT_EQ(page.session->pageScans().scanPage(*page.client), json({{"error", "Scan returned no data"}}));

  // A fingerprint that cannot be taken leaves the pool stale.
  page.record({{"tools", json::array()}});
  // Unlike the two failures above, this scan succeeds and replaces the state. The error reply
  // holds no string, so an empty fingerprint is stored along with an empty tool list.
  page.answer("Runtime.evaluate", {{"error", {{"message", "Execution context was destroyed."}}}});
  page.session->pageScans().scanPage(*page.client);
  EXPECT_FALSE(page.session->pageScans().isToolPoolFresh());
}

TEST(PageScan, APendingDialogBlocksTheScan) {
  ScriptedPage page;
  page.session->withState([](CDPBridge::State& s) { s.pageUrl = "https://shop.test/"; });
  // The record has no type, so the hint falls back to the word "dialog".
  page.session->dialogs().withState(
      [](JavaScriptDialogs::State& s) { s.openDialogs[""] = {.record = json{{"message", "Leave?"}}}; });
  json answer = page.session->pageScans().pageSummary();
  // The eight keys are url, title, elements, tools, the two counts, pending_dialog and hint.
  EXPECT_EQ(answer.size(), 8u);
  EXPECT_EQ(answer["hint"],
            "A native JS dialog is open and blocking the page. Call `web { action: \"dialog\", decision: \"accept\" | "
            "\"dismiss\", text?: \"...\" }` to resolve it, then retry.");
  EXPECT_EQ(answer["url"], "https://shop.test/");
  EXPECT_EQ(page.commandsNamed("Runtime.callFunctionOn"), 0u) << "no scan runs";

  // This session never connects, so both calls must report that instead of waiting for a page.
  auto unconnected = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  EXPECT_EQ(unconnected->pageScans().pageSummary(), json({{"error", "CDP not connected"}}));
  EXPECT_EQ(unconnected->pageScans().toolCatalog(), json({{"error", "CDP not connected"}}));
}

// Gives each test its own browser and tab. Members are destroyed in reverse order, so the tab goes
// first, then the browser, then the server and the temporary home they use; keep that order when
// adding one.
class PageScanOnChromium : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, which is why the tests may
  // dereference tab_ without checking it.
  void SetUp() override {
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    browser_.emplace(std::move(*started));
    auto tab = testing::prepareNewTab(*browser_);
    ASSERT_TRUE(tab) << tab.error();
    tab_.emplace(std::move(*tab));
  }
  // A failed load counts as fatal but returns only from this helper, so the calling test carries
  // on with the failure recorded.
  void load(const std::string& page) {
    ASSERT_TRUE(testing::loadDocument(*tab_->client, pages_.url("/" + page))) << page;
  }
  // Evaluates in the page's own world, not the agent's. An expression that yields undefined has no
  // value in the reply and comes back as null.
  json evaluate(const std::string& expression) {
    return tab_->client->send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}})["result"]
        .value("value", json());
  }
  CDPBridge& session() { return *tab_->session; }

  testing::ScopedTempHome home_;
  testing::FixtureHttpServer pages_{kFixtures};
  std::optional<testing::HeadlessChromium> browser_;
  std::optional<testing::PreparedTab> tab_;
};

TEST_F(PageScanOnChromium, SummaryCatalogueAndFreshness) {
  // A fixed size and a scale factor of 2 keep the box checks below independent of the machine's
  // display.
  tab_->client->send("Emulation.setDeviceMetricsOverride",
                     json{{"width", 800}, {"height", 600}, {"deviceScaleFactor", 2}, {"mobile", false}});
  load("shop.html");
  json answer = session().pageScans().pageSummary();
  ASSERT_EQ(answer.value("status", ""), "scanned") << answer.dump();
  EXPECT_EQ(answer["toolCount"], answer["tools"].size());
  EXPECT_EQ(answer["element_count"], answer["tools"].size());
  EXPECT_EQ(answer["url"], pages_.url("/shop.html"));
  EXPECT_EQ(answer["title"], "Shop");
  EXPECT_EQ(answer["grids"].size(), 1u);
  EXPECT_EQ(answer["tabs"].size(), 2u);
  EXPECT_EQ(answer["form_fields_in_dom"], 1);
  EXPECT_FALSE(answer.contains("modal_active"));
  EXPECT_FALSE(answer.contains("downloads")) << "no downloads folder";
  // Looking tools up by name keeps the checks independent of the order in which the scan lists
  // them.
  std::map<std::string, json> byName;
  for (const auto& tool : answer["tools"]) byName[tool["name"]] = tool;
  ASSERT_TRUE(byName.contains("fill_search")) << answer.dump(1);
  EXPECT_EQ(byName["fill_search"]["container"], "site_search");
  EXPECT_EQ(byName["fill_search"]["can"], json({"focus", "type"}));
  EXPECT_EQ(byName["select_hidden_size"]["type"], "select");
  EXPECT_EQ(byName["switch_tab_sections"]["description"], "Use \"Sections\"");
  EXPECT_EQ(byName["click_go"]["can"], json({"click", "focus", "submit"}));
  EXPECT_EQ(session().pageScans().withState([](PageScans::State& s) { return s.elements.size(); }),
            answer["tools"].size());

  // The catalogue: device boxes at twice the CSS ones, the hidden select
  // left out, an element scrolled above the viewport with a negative y.
  evaluate("window.scrollTo(0, 500)");
  // The last scan ran before the scroll, so the negative y expected below has to come from boxes
  // measured during this call.
  json catalogue = session().pageScans().toolCatalog();
  EXPECT_EQ(catalogue["dpr"], 2);
  std::map<std::string, json> byTag;
  // The key is the entry's label, not its tag, so "Top" and "S" below are labels.
  for (const auto& entry : catalogue["tools"]) byTag[entry["label"].get<std::string>()] = entry;
  EXPECT_EQ(catalogue["count"], catalogue["tools"].size());
  EXPECT_FALSE(byTag.contains("S")) << "a select without a box";
  ASSERT_TRUE(byTag.contains("Top")) << catalogue.dump(1);
  const json& top = byTag["Top"];
  EXPECT_LT(top["bbox_css"]["y"].get<int>(), 0);
  for (const char* side : {"x", "y", "w", "h"})
    EXPECT_EQ(top["bbox_dev"][side].get<int>(), 2 * top["bbox_css"][side].get<int>()) << side;
  EXPECT_EQ(top["tag"], "button");

  // Freshness follows the page.
  EXPECT_TRUE(session().pageScans().isToolPoolFresh());
  // Adds one button and one direct child of the body, which changes two of the three parts of the
  // fingerprint.
  evaluate("document.body.insertAdjacentHTML('afterbegin', '<button>New</button>')");
  EXPECT_FALSE(session().pageScans().isToolPoolFresh());
  // A new scan stores the new fingerprint and so restores freshness. resetPageState below drops it
  // again, making the pool stale although the page itself has not changed.
  session().pageScans().pageSummary();
  EXPECT_TRUE(session().pageScans().isToolPoolFresh());
  session().resetPageState();
  EXPECT_FALSE(session().pageScans().isToolPoolFresh());

  // Removes the object the scan calls into. toolCatalog must report it as missing rather than put
  // it back, and the function runs in the agent's world because the object lives there.
  session().agentWorld().callFunction(*tab_->client, "function() { delete window.__vexaCDP; return true; }");
  EXPECT_EQ(session().pageScans().toolCatalog(), json({{"error", "no element map; call scan first"}}));
}

TEST_F(PageScanOnChromium, APageThatRendersLateIsScannedAgainWithoutDownloads) {
  // One file in the folder gives the summary something to list, so a missing downloads key means
  // the path taken and not an empty folder.
  auto downloads = *base::makeTempDir("vexa-downloads-");
  std::ofstream(downloads / "report.pdf") << "pdf";
  session().downloads().withState([&](Downloads::State& s) { s.directory = downloads; });
  testing::LogCapture log;
  // The retry waits for the network to rest, so it comes after the render
  // however fast the first scan was.
  pages_.addRoute("/late_data", "application/json", "{}");
  load("late_tools.html");
  json answer = session().pageScans().pageSummary();
  EXPECT_TRUE(log.contains("[cdp-bridge] Scan unhydrated (0 tools) — waiting for idle before retry")) << log.text();
  EXPECT_EQ(answer["toolCount"], 2) << answer.dump();
  EXPECT_FALSE(answer.contains("downloads")) << "the retry path lists no downloads";

  // The page has rendered by now, so the first scan is enough and the path that adds downloads is
  // taken.
  json again = session().pageScans().pageSummary();
  ASSERT_TRUE(again.contains("downloads")) << again.dump();
  EXPECT_EQ(again["downloads"][0]["name"], "report.pdf");
  fs::remove_all(downloads);
}

TEST_F(PageScanOnChromium, APendingConfirmBlocksThePage) {
  load("shop.html");
  // The timer lets evaluate return before the dialog opens; calling confirm directly would hold
  // back the reply until the dialog was answered. The trailing 0 gives evaluate a plain value to
  // return.
  evaluate("setTimeout(() => confirm('Delete everything?'), 0); 0");
  // Waits at most 200 times 10 ms, about 2 seconds, for the dialog event to reach the session.
  for (int i = 0; i < 200 && !session().dialogs().pending(); ++i) std::this_thread::sleep_for(10ms);
  json answer = session().pageScans().pageSummary();
  ASSERT_EQ(answer.size(), 8u) << answer.dump();
  EXPECT_EQ(answer["pending_dialog"]["type"], "confirm");
  EXPECT_EQ(answer["pending_dialog"]["message"], "Delete everything?");
  EXPECT_NE(answer["hint"].get<std::string>().find("A native JS confirm is open"), std::string::npos);
  EXPECT_EQ(answer["tools"], json::array());
  // Dismisses the dialog, so the page is no longer blocked when the fixture takes the tab down.
  session().dialogs().answer(false, std::nullopt);
}


// Scans of one session run one at a time and publish their state whole: a
// reader never sees one scan's elements beside another's tools, on a page
// that grows between scans.
TEST_F(PageScanOnChromium, ConcurrentScansAndReadersOfOneSession) {
  load("growing.html");
  // Must equal the number of scanner threads started below. Each one subtracts itself when done,
  // and the readers stop at 0, so a larger number would leave them looping for good.
  std::atomic<int> scannersLeft = 3;
  std::atomic<int> torn = 0;
  std::atomic<int> reads = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) session().pageScans().pageSummary();
      --scannersLeft;
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (scannersLeft > 0) {
        // The whole comparison happens inside one withState call. Copying elements and tools in
        // two calls could mix two scans and count a tear that the session never published.
        bool whole = session().pageScans().withState([](PageScans::State& s) {
          std::set<int64_t> ids;
          // An element without an id counts as -1, so a tool that refers to a real id is not
          // matched by it.
          for (const auto& element : s.elements) ids.insert(element.value("id", int64_t{-1}));
          for (const auto& [name, tool] : s.toolMap)
            if (!ids.contains(tool.elementId)) return false;
          return true;
        });
        if (!whole) ++torn;
        ++reads;
        // Adds fingerprint round trips on the same client while scans are under way; the result is
        // of no interest, as the page keeps growing.
        session().pageScans().isToolPoolFresh();
        std::this_thread::sleep_for(1ms);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  // Keeps the test from passing on nothing: with no tools stored, each read would count as whole.
  EXPECT_GT(session().pageScans().withState([](PageScans::State& s) { return s.toolMap.size(); }), 0u);
}

}  // namespace
}  // namespace vexa
