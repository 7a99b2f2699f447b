// The page agent script as it runs in a real headless Chromium: loaded as a
// plain script by the fixture pages (twice, behind its install guard) and
// scanned in the page's world, where the record can be read with its keys in
// the agent's order; and once through a prepared session's own world.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/document_load.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"

namespace vexa {
namespace {

const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/page_agent";

std::vector<std::string> keysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

using Keys = std::vector<std::string>;

class PageAgentScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    browser_ = std::make_unique<testing::HeadlessChromium>(std::move(*started));
    pages_ = std::make_unique<testing::FixtureHttpServer>(kFixtures);
    pages_->addRoute("/page_agent.js", "text/javascript", AgentWorld::pageAgentScript());
    auto tab = testing::prepareNewTab(*browser_);
    ASSERT_TRUE(tab) << tab.error();
    tab_ = std::make_unique<testing::PreparedTab>(std::move(*tab));
    tab_->client->send("Emulation.setDeviceMetricsOverride",
                       json{{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
  }
  static void TearDownTestSuite() {
    tab_.reset();
    pages_.reset();
    browser_.reset();
  }
  void SetUp() override {
    if (!tab_) GTEST_SKIP() << "no browser";
  }

  static void load(const std::string& page) {
    ASSERT_TRUE(testing::loadDocument(*tab_->client, pages_->url("/" + page))) << "no load of " << page;
  }

  // An expression's JSON text in the page's own world, parsed with its keys in order.
  static ordered_json evaluate(const std::string& expression) {
    json reply = tab_->client->send(
        "Runtime.evaluate", json{{"expression", "JSON.stringify(" + expression + ")"}, {"returnByValue", true}});
    if (reply.contains("exceptionDetails")) return ordered_json{{"exception", reply["exceptionDetails"]}};
    return ordered_json::parse(reply["result"].value("value", "null"));
  }
  static ordered_json scan() { return evaluate("window.__vexaCDP.scan()"); }

  static std::vector<std::string> column(const ordered_json& list, const char* key) {
    std::vector<std::string> values;
    for (const auto& item : list) values.push_back(item[key].is_string() ? item[key].get<std::string>() : item[key].dump());
    return values;
  }

  static inline std::unique_ptr<testing::HeadlessChromium> browser_;
  static inline std::unique_ptr<testing::FixtureHttpServer> pages_;
  static inline std::unique_ptr<testing::PreparedTab> tab_;
};

TEST_F(PageAgentScript, TheWalkersRegisterInTheirOrderWithTheirKindsAndLabels) {
  load("walkers.html");
  ordered_json record = scan();
  ASSERT_TRUE(record.contains("elements")) << record.dump();

  struct Row {
    int id;
    std::string kind, label, tagName;
  };
  const std::vector<Row> expected = {
      // 1. buttons, in document order; PetsPets loses its doubling, the hidden
      // label's style rule is dropped
      {1, "button", "Save", "button"},
      {2, "button", "Dark mode", "button"},
      {3, "button", "Pets", "button"},
      {4, "button", "Subscribe", "button"},
      {5, "button", "Open menu", "div"},
      // 2. links
      {6, "link", "Next page", "a"},
      // 3. inputs; a `for` label whose id needs escaping
      {7, "input", "Email address", "input"},
      {8, "input", "City", "input"},
      {9, "input", "Quantity", "input"},
      // 4. a select hidden by a style sheet
      {10, "select", "size", "select"},
      // 5. toggles: the switch button again, the zero-width box through its wrapper
      {11, "switch", "Dark mode", "button"},
      {12, "toggle", "Accept terms", "input"},
      // 6. tab groups
      {13, "tab_group", "Views", "div"},
      // 7. role-bearing: tabs, a focusable DIV, an editable DIV; the page-sized MAIN is a trap
      {14, "button", "List", "span"},
      {15, "button", "Grid", "span"},
      {16, "button", "Focusable card", "div"},
      {17, "input", "Notes", "div"},
      // 8. the outer of two pointer-cursor elements
      {18, "button", "Show more", "div"},
  };
  const auto& elements = record["elements"];
  ASSERT_EQ(elements.size(), expected.size()) << elements.dump(1);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(elements[i].dump());
    EXPECT_EQ(elements[i]["id"], expected[i].id);
    EXPECT_EQ(elements[i]["kind"], expected[i].kind);
    EXPECT_EQ(elements[i]["label"], expected[i].label);
    EXPECT_EQ(elements[i]["tagName"], expected[i].tagName);
  }

  // Keys in the record's order, with each walker's own keys in place.
  EXPECT_EQ(keysOf(record), (Keys{"elements", "containers", "tools", "grids", "tabs", "form_fields_in_dom",
                                  "fill_tool_count", "result_card_count", "card_interactives_in_dom",
                                  "card_interactives_tagged", "modal_active", "modal", "url", "title"}));
  EXPECT_EQ(keysOf(elements[0]), (Keys{"id", "kind", "label", "context", "isSubmit", "container", "tagName",
                                       "roleAttr", "hasHref"}));
  EXPECT_EQ(elements[0]["context"], "Order");
  EXPECT_EQ(elements[0]["container"], "order");
  EXPECT_FALSE(elements[1].contains("isSubmit")) << "type=button does not submit";
  EXPECT_EQ(keysOf(elements[5]), (Keys{"id", "kind", "label", "href", "context", "tagName", "roleAttr", "hasHref"}));
  EXPECT_EQ(elements[5]["href"], pages_->url("/next"));
  EXPECT_EQ(elements[5]["hasHref"], true);
  EXPECT_EQ(keysOf(elements[7]), (Keys{"id", "kind", "label", "context", "inputType", "role", "hasAutocomplete",
                                       "hasPopup", "container", "tagName", "roleAttr", "hasHref"}));
  EXPECT_EQ(elements[7]["role"], "combobox");
  EXPECT_EQ(elements[7]["roleAttr"], "Combobox");
  EXPECT_EQ(keysOf(elements[9]),
            (Keys{"id", "kind", "label", "options", "context", "container", "tagName", "roleAttr", "hasHref"}));
  EXPECT_EQ(elements[9]["options"], ordered_json({"Small", "l"}));
  EXPECT_EQ(elements[12]["options"], ordered_json({"List", "Grid"}));
  EXPECT_EQ(elements[13]["role"], "tab");
  EXPECT_EQ(elements[10]["roleAttr"], "switch");

  // The wrapper carries the box's id; the twice-registered switch keeps its later id.
  EXPECT_EQ(evaluate("document.querySelector('label.box').getAttribute('data-vexa-id')"), "12");
  EXPECT_EQ(evaluate("document.querySelector('[role=switch]').getAttribute('data-vexa-id')"), "11");
  EXPECT_EQ(evaluate("window.__vexaCDP._elementMap.get(2) === window.__vexaCDP._elementMap.get(11)"), true);

  EXPECT_EQ(column(record["tools"], "name"),
            (std::vector<std::string>{"click_save", "click_dark_mode", "click_pets", "click_subscribe",
                                      "click_open_menu", "navigate_next_page", "fill_email_address", "fill_city",
                                      "fill_quantity", "select_size", "toggle_dark_mode", "toggle_accept_terms",
                                      "switch_tab_views", "click_list", "click_grid", "click_focusable_card",
                                      "fill_notes", "click_show_more"}));
  EXPECT_EQ(column(record["tools"], "action")[12], "select_tab");
  EXPECT_EQ(record["fill_tool_count"], 5) << "fill_ and select_ names";
  EXPECT_EQ(record["form_fields_in_dom"], 4);
  EXPECT_EQ(record["modal_active"], false);
  EXPECT_TRUE(record["modal"].is_null());
}

TEST_F(PageAgentScript, EveryScanRenumbersFromOneAndLeavesNoStaleIds) {
  load("walkers.html");
  ASSERT_EQ(scan()["elements"].size(), 18u);
  // Scanned again unchanged, the page sees no write at all.
  evaluate("(window.__seen = [], window.__watch = new MutationObserver(r => window.__seen.push(...r)), "
           "window.__watch.observe(document, {attributes: true, subtree: true}), 0)");
  ASSERT_EQ(scan()["elements"].size(), 18u);
  EXPECT_EQ(evaluate("window.__seen.length + window.__watch.takeRecords().length"), 0);
  evaluate("(window.__watch.disconnect(), 0)");
  // A new first button shifts every id; a stale attribute must not survive.
  evaluate("document.body.insertAdjacentHTML('afterbegin', '<button>First</button>') || 0");
  evaluate("document.querySelector('main').setAttribute('data-vexa-id', '3') || 0");
  ordered_json record = scan();
  ASSERT_EQ(record["elements"].size(), 19u);
  EXPECT_EQ(record["elements"][0]["id"], 1);
  EXPECT_EQ(record["elements"][0]["label"], "First");
  EXPECT_EQ(record["elements"][18]["id"], 19);
  // Every attribute names an id that maps to its own element, and only the
  // switch (registered twice) has an id without an attribute.
  EXPECT_EQ(evaluate("[...document.querySelectorAll('[data-vexa-id]')].every(e => "
                     "window.__vexaCDP._elementMap.get(Number(e.getAttribute('data-vexa-id'))) === e)"),
            true);
  EXPECT_EQ(evaluate("document.querySelectorAll('[data-vexa-id]').length"), 18);
  EXPECT_EQ(evaluate("window.__vexaCDP._elementMap.size"), 19);
}

TEST_F(PageAgentScript, TheInstallGuardKeepsTheFirstAgent) {
  load("walkers.html");  // it loads the script twice
  scan();
  EXPECT_EQ(evaluate("Object.keys(window.__vexaCDP)"),
            ordered_json({"scan", "executeCommand", "typeKeys", "pressKey", "clickRow", "switchTab", "selectRows",
                          "_elementMap", "_containerIdCounts", "_containers", "_taggedContainerEls"}));
  evaluate("(window.__first = window.__vexaCDP._elementMap).size");
  json again = tab_->client->send("Runtime.evaluate",
                                  json{{"expression", AgentWorld::pageAgentScript()}, {"returnByValue", true}});
  EXPECT_EQ(again["result"].value("value", false), true);
  EXPECT_EQ(evaluate("window.__first === window.__vexaCDP._elementMap && window.__first.size === 18"), true);
}

TEST_F(PageAgentScript, ContainersGetDistinctIdsAndSummaries) {
  load("containers.html");
  ordered_json record = scan();
  const auto& containers = record["containers"];
  ASSERT_EQ(containers.size(), 7u) << containers.dump(1);
  struct Row {
    std::string id, label, role;
    int toolCount;
  };
  const std::vector<Row> expected = {
      // buttons register first, so their containers are tagged first
      {"search_results", "Search results", "region", 10},
      {"search_results_2", "Search results", "region", 1},
      {"main", "main", "main", 1},
      // an unlisted role leaves the tag to decide
      {"region", "region", "region", 1},
      {"navigation", "navigation", "navigation", 1},
      {"navigation_2", "navigation", "navigation", 1},
      // a label without ASCII letters keeps its text; its role gives the id
      {"navigation_3", "Главное меню", "navigation", 1},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(containers[i].dump());
    EXPECT_EQ(containers[i]["id"], expected[i].id);
    EXPECT_EQ(containers[i]["label"], expected[i].label);
    EXPECT_EQ(containers[i]["role"], expected[i].role);
    EXPECT_EQ(containers[i]["tool_count"], expected[i].toolCount);
  }
  EXPECT_EQ(keysOf(containers[0]), (Keys{"id", "label", "role", "tool_count", "description"}));
  EXPECT_EQ(containers[0]["description"], "R1, R2, R3, R4, ... (+6 more)");
  EXPECT_EQ(containers[1]["description"], "More");

  const auto& elements = record["elements"];
  ASSERT_EQ(elements.size(), 17u);
  EXPECT_EQ(elements[2]["container"], "search_results");
  EXPECT_EQ(elements[13]["label"], "Deep");
  EXPECT_FALSE(elements[13].contains("container")) << "its nearest container is the 11th ancestor";
  EXPECT_EQ(elements[16]["label"], "Contacts");
  EXPECT_EQ(elements[16]["container"], "navigation_3");
  EXPECT_EQ(evaluate("Object.keys(window.__vexaCDP._containerIdCounts)"),
            ordered_json({"search_results", "main", "region", "navigation"}));
}

TEST_F(PageAgentScript, AnOpenDialogOrAnOverlayLimitsTheScan) {
  struct Case {
    const char* page;
    bool modal;
    std::vector<std::string> labels;
    ordered_json modalRecord;
    std::vector<std::string> gridHeaders;
  };
  const std::vector<Case> cases = {
      {"dialog.html", true, {"OK"}, {{"label", "Confirm order"}, {"role", "dialog"}}, {"[\"Item\"]"}},
      // an overlay above every stacking value beats the open dialog
      {"overlay.html", true, {"Accept cookies"}, {{"label", "Cookie consent"}, {"role", "div"}}, {}},
      // a tall sidebar mostly below the fold is no dialog
      {"sidebar.html", false, {"Main action", "Side action"}, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    load(c.page);
    ordered_json record = scan();
    EXPECT_EQ(record["modal_active"], c.modal);
    EXPECT_EQ(column(record["elements"], "label"), c.labels);
    EXPECT_EQ(record["modal"], c.modalRecord);
    std::vector<std::string> headers;
    for (const auto& grid : record["grids"]) headers.push_back(grid["headers"].dump());
    EXPECT_EQ(headers, c.gridHeaders);
  }
  // The stale-id sweep covers the whole document, not only the dialog.
  load("dialog.html");
  evaluate("document.querySelector('button').setAttribute('data-vexa-id', '1') || 0");
  scan();
  EXPECT_EQ(evaluate("document.querySelectorAll('[data-vexa-id]').length"), 1);
  EXPECT_EQ(evaluate("document.querySelector('dialog button').getAttribute('data-vexa-id')"), "1");
}

TEST_F(PageAgentScript, CollapsedFormSectionsOpenAndMenusStayClosed) {
  load("sections.html");
  ordered_json record = scan();
  auto labels = column(record["elements"], "label");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Street"), labels.end()) << record.dump();
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Card number"), labels.end()) << record.dump();
  EXPECT_EQ(evaluate("[shipping.open, menu.open]"), ordered_json({true, false}));
}

TEST_F(PageAgentScript, CardCountsStopAtTheirCaps) {
  struct Case {
    const char* page;
    int cards, inDom, tagged;
  };
  const std::vector<Case> cases = {
      {"cards.html", 20, 20, 20},        // 30 cards in one list, the walk stops at 20
      {"cards_far.html", 0, 0, 0},       // the list of cards is the 41st
      {"cards_marked.html", 4, 7, 6},    // marked cards; a hidden button is in the DOM, not tagged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    load(c.page);
    ordered_json record = scan();
    EXPECT_EQ(record["result_card_count"], c.cards);
    EXPECT_EQ(record["card_interactives_in_dom"], c.inDom);
    EXPECT_EQ(record["card_interactives_tagged"], c.tagged);
  }
  ordered_json marked = scan();
  EXPECT_EQ(marked["form_fields_in_dom"], 2);
  EXPECT_EQ(marked["fill_tool_count"], 2);
}

TEST_F(PageAgentScript, ToolNamesDescriptionsAndSignatures) {
  load("names.html");
  ordered_json record = scan();
  const auto& tools = record["tools"];
  ASSERT_EQ(tools.size(), 6u) << tools.dump(1);
  EXPECT_EQ(keysOf(tools[0]), (Keys{"name", "elementId", "action", "description", "signature"}));

  struct Row {
    std::string name;
    int elementId;
    std::string action, description;
  };
  const std::vector<Row> expected = {
      {"click_send", 1, "click", "Send"},
      {"click_element_2", 2, "click", "🛒"},
      {"click_add_to_cart", 3, "click", "Add to cart — Green Tea"},
      {"click_add_to_cart_black_coffee", 4, "click", "Add to cart — Black Coffee"},
      // a readable link path tells cards apart before their shared heading
      {"navigate_view", 5, "navigate", "View — blue widget"},
      {"navigate_view_red_gadget", 6, "navigate", "View — red gadget"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(tools[i].dump());
    EXPECT_EQ(tools[i]["name"], expected[i].name);
    EXPECT_EQ(tools[i]["elementId"], expected[i].elementId);
    EXPECT_EQ(tools[i]["action"], expected[i].action);
    EXPECT_EQ(tools[i]["description"], expected[i].description);
  }
  EXPECT_EQ(tools[0]["signature"], "role=button label=Send · form search form");
  // Every class word that begins with "p" is a utility word, so the card's DIV adds no hop.
  EXPECT_EQ(tools[2]["signature"], "role=button label=Add to cart — Green Tea");
}

TEST_F(PageAgentScript, AHundredAndOneEqualLabelsRunOutOfSuffixes) {
  load("same_labels.html");
  ordered_json record = scan();
  const auto& tools = record["tools"];
  ASSERT_EQ(tools.size(), 99u);
  EXPECT_EQ(tools[0]["name"], "click_buy");
  EXPECT_EQ(tools[0]["elementId"], 101) << "the last of the three that wanted it";
  for (int n = 2; n <= 99; ++n) {
    EXPECT_EQ(tools[n - 1]["name"], "click_buy_" + std::to_string(n));
    EXPECT_EQ(tools[n - 1]["elementId"], n);
  }
  EXPECT_EQ(tools[5]["description"], "Buy") << "no row context to add";
}

TEST_F(PageAgentScript, GridsAsRows) {
  load("grids.html");
  ordered_json grids = scan()["grids"];
  ASSERT_EQ(grids.size(), 3u) << grids.dump(1);
  EXPECT_EQ(keysOf(grids[0]), (Keys{"selector", "container_id", "headers", "row_count", "truncated", "rows"}));
  EXPECT_EQ(grids[0]["headers"], ordered_json({"Order", "Total"}));
  EXPECT_EQ(grids[0]["row_count"], 120);
  EXPECT_EQ(grids[0]["truncated"], true);
  EXPECT_EQ(grids[0]["rows"].size(), 50u);
  EXPECT_EQ(grids[0]["rows"][49], ordered_json({{"Order", "#50"}, {"Total", "500"}}));
  EXPECT_TRUE(grids[0]["container_id"].is_null());

  EXPECT_EQ(grids[1]["headers"], ordered_json({"col_1", "Price"}));
  EXPECT_EQ(grids[1]["rows"], ordered_json::parse(R"([{"col_1": "Apple", "Price": "3"}, {"Price": "4"}])"));
  EXPECT_EQ(grids[1]["truncated"], false);

  // The wrapper's table is found first, so the wrapper is not reported.
  EXPECT_EQ(grids[2]["selector"], "table");
  EXPECT_EQ(grids[2]["headers"], ordered_json({"Sku", "Name"}));
  EXPECT_EQ(grids[2]["rows"][0]["Name"],
            "A very long product name that goes on and on well past the eighty characters a c…");
}

TEST_F(PageAgentScript, TabHeadersByGroup) {
  struct Case {
    const char* page;
    ordered_json tabs;
  };
  const std::vector<Case> cases = {
      {"tabs.html", ordered_json::parse(R"([
          {"name": "Overview", "active": true, "group": "tablist_1"},
          {"name": "Specs", "active": false, "group": "tablist_1"},
          {"name": "Home", "active": true, "group": "nav_tabs_2"},
          {"name": "Profile", "active": false, "group": "nav_tabs_2"}])")},
      {"collapsible.html", ordered_json::parse(R"([
          {"name": "General", "active": true, "group": "collapsible_1"},
          {"name": "Advanced", "active": false, "group": "collapsible_1"}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    load(c.page);
    EXPECT_EQ(scan()["tabs"], c.tabs);
  }
}

TEST_F(PageAgentScript, ADocumentWithoutBodyGivesTheShortRecord) {
  load("names.html");
  evaluate("document.body.remove() || 0");
  ordered_json record = scan();
  EXPECT_EQ(keysOf(record), (Keys{"elements", "containers", "tools", "content", "url", "title"}));
  EXPECT_EQ(record["content"], "");
  EXPECT_EQ(record["title"], "Names");
  EXPECT_TRUE(record["elements"].empty());
}

TEST_F(PageAgentScript, TheAgentsOwnWorldScansTheSameWay) {
  load("names.html");
  // The page's own scripts cannot reach the agent's world: a broken
  // prototype there fails only the page's copy.
  evaluate("(Element.prototype.closest = () => { throw new Error('page broke closest'); }) && 0");
  EXPECT_TRUE(scan().contains("exception"));
  json reply =
      tab_->session->agentWorld().callFunction(*tab_->client, "function() { return window.__vexaCDP.scan(); }");
  auto record = resultObject(reply);
  ASSERT_TRUE(record) << reply.dump();
  EXPECT_EQ((*record)["tools"][0]["signature"], "role=button label=Send · form search form");
  EXPECT_EQ((*record)["tools"].size(), 6u);
}

}  // namespace
}  // namespace vexa
