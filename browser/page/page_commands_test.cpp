// The page agent's in-page commands, the grid, tab, exec and evaluate
// operations on headless Chromium: the fixture pages' own listeners, in the
// page's main world, record what reached them.
#include <gtest/gtest.h>

#include <optional>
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

const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/page_commands";
// The events one synthetic click must fire, in this order; clickEventsOn turns them into entries
// such as "pointerover@inner".
const std::vector<std::string> kClickEvents = {"pointerover", "pointerenter", "pointerdown", "mousedown",
                                               "pointerup",   "mouseup",      "click"};

// One browser serves the whole suite, while each test gets its own tab and fixture server, so no
// test sees a document another has changed. A test calls load before anything else, because idOf
// and command depend on the ids that the scan hands out.
class PageCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::HeadlessChromium::start();
    // A failed assertion only leaves this function, with browser_ still null; SetUp checks the
    // pointer again, so each test then fails there instead of using it.
    ASSERT_TRUE(started) << started.error();
    browser_ = new testing::HeadlessChromium(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(browser_);
    auto tab = testing::prepareNewTab(*browser_);
    ASSERT_TRUE(tab) << tab.error();
    tab_.emplace(std::move(*tab));
  }
  void TearDown() override {
    // SetUp may have failed before there was a tab, and TearDown still runs then.
    if (tab_) tab_->client->send("Page.close");
  }

  // Loads the page and scans it, so the agent has numbered its elements.
  void load(const std::string& page) {
    ASSERT_TRUE(testing::loadDocument(*tab_->client, pages_.url("/" + page))) << page;
    // The scan fills the agent's element map and writes the data-vexa-id attributes. Without it
    // executeCommand knows no element and idOf finds no number.
    json scanned = session().pageScans().pageSummary();
    ASSERT_EQ(scanned.value("status", ""), "scanned") << scanned.dump();
  }
  // In the page's own world, where its listeners live.
  json mainWorld(const std::string& expression) {
    // The agent's world shares the DOM with the page but not its global variables, so the
    // fixtures' seen and clicked arrays can be read only from here. An expression that yields
    // undefined comes back as a null json.
    return tab_->client->send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}})["result"]
        .value("value", json());
  }
  int64_t idOf(const std::string& elementId) {
    json id = mainWorld("document.getElementById('" + elementId + "').getAttribute('data-vexa-id')");
    // An element the scan did not number has no attribute and gives -1.
    return id.is_string() ? std::stoll(id.get<std::string>()) : -1;
  }
  // What the page's listeners saw since the last call.
  std::vector<std::string> seen() {
    // splice(0) empties the array as it reads it, so each check covers only the events since the
    // one before. A bare call to seen() throws away what has gathered so far.
    json events = mainWorld("seen.splice(0)");
    return events.is_array() ? events.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  json agent(const std::string& declaration, const json& args) {
    // Runs in the agent's own world, since window.__vexaCDP is not defined in the page's.
    json reply = session().agentWorld().callFunction(*tab_->client, declaration, args);
    // A reply without a result object is wrapped whole, so a failed comparison prints what the
    // browser really answered.
    return resultObject(reply).value_or(json{{"no result", reply}});
  }
  json command(int64_t id, const std::string& action, const json& args = json::object()) {
    return agent("function(id, action, args) { return window.__vexaCDP.executeCommand(id, action, args); }",
                 json::array({id, action, args}));
  }
  CDPBridge& session() { return *tab_->session; }

  static inline testing::HeadlessChromium* browser_ = nullptr;
  testing::FixtureHttpServer pages_{kFixtures};
  std::optional<testing::PreparedTab> tab_;
};

std::vector<std::string> clickEventsOn(const std::string& target) {
  std::vector<std::string> events;
  for (const auto& type : kClickEvents) events.push_back(type + "@" + target);
  return events;
}

// Joins the expected lists end to end: one target's events must all come before the next target's.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(PageCommands, TheSyntheticClickReachesTheElementAndItsOverlayOnceEach) {
  load("commands.html");
  json clicked = command(idOf("inner"), "click");
  EXPECT_EQ(clicked, json({{"status", "clicked"}, {"label", "Inner"}}));
  // The clickable ancestor has its click as the event bubbles: a native one
  // after it would run its handlers twice.
  EXPECT_EQ(seen(), clickEventsOn("inner"));

  // The overlay under the pointer gets the same seven.
  command(idOf("covered"), "toggle");
  // The covered element has its full sequence first, then the overlay; the two are not
  // interleaved.
  EXPECT_EQ(seen(), joined({clickEventsOn("covered"), clickEventsOn("cover")}));

  // A submit button submits its form once.
  command(idOf("send"), "click");
  // Submitting is the default action of the click, so the submit entry follows all seven click
  // events.
  EXPECT_EQ(seen(), joined({clickEventsOn("send"), {"submit@order"}}));

  // The page has far fewer elements than this id, so the agent's lookup fails and it answers with
  // an error object.
  EXPECT_EQ(command(9999, "click"), json({{"error", "Element not found"}}));
}

TEST_F(PageCommands, NavigateOpensNewWindowLinksInTheSameTabExceptScriptLinks) {
  load("commands.html");
  struct Case {
    const char* link;
    const char* target;
  };
  for (const Case& c : std::vector<Case>{{"blank", "_self"}, {"new", "_self"}, {"scripted", "_blank"}}) {
    SCOPED_TRACE(c.link);
    json answer = command(idOf(c.link), "navigate");
    EXPECT_EQ(answer["status"], "navigated");
    // Read back from the link itself after the command: the first two must end with _self, while
    // the script link keeps _blank.
    EXPECT_EQ(mainWorld(std::string("document.getElementById('") + c.link + "').target"), c.target);
  }
}

TEST_F(PageCommands, SelectFillSlideAndTabs) {
  load("commands.html");
  int64_t size = idOf("size");
  // Drops whatever loading and scanning recorded, so the first case sees only its own events.
  seen();
  struct Case {
    json args;
    json answer;
  };
  // A value picks the option by its value, but the answer carries the option's text: "s" gives
  // "Small". Text is matched without regard to case or outer spaces, and a part is enough: "xtra"
  // finds "Extra Large". When both are given the text decides, so the "s" beside it is ignored.
  const std::vector<Case> selects = {
      {{{"value", "s"}}, {{"status", "selected"}, {"value", "Small"}}},
      {{{"text", "Large"}}, {{"value", "Large"}}},
      {{{"text", "  medium size "}}, {{"value", "Medium Size"}}},
      {{{"text", "xtra"}, {"value", "s"}}, {{"value", "Extra Large"}}},
      {json::object(), {{"error", "select requires text or value"}}},
      {{{"text", "Huge"}}, {{"error", "No option matching \"Huge\""}}},
  };
  for (const Case& c : selects) {
    SCOPED_TRACE(c.args.dump());
    json answer = command(size, "select", c.args);
    // Only the keys a case lists are compared; the answer may hold more.
    for (const auto& [key, value] : c.answer.items()) EXPECT_EQ(answer[key], value) << answer.dump();
    // The error cases answer without a value. For the others the page's real selection must agree
    // with the answer, and input and change must fire once each.
    if (answer.contains("value")) {
      EXPECT_EQ(mainWorld("(s => s.options[s.selectedIndex].text)(document.getElementById('size'))"), answer["value"]);
      EXPECT_EQ(seen(), std::vector<std::string>({"input@size", "change@size"}));
    }
  }

  // Fill types character by character into an emptied field.
  json filled = command(idOf("name"), "fill", {{"value", "Ab"}});
  // In the events expected below, the first input entry, which has no key, comes from emptying the
  // field. Then each character has its keydown, input and keyup, and a single change closes the
  // typing.
  EXPECT_EQ(filled["status"], "filled");
  EXPECT_EQ(filled["value"], "Ab");
  EXPECT_EQ(mainWorld("document.getElementById('name').value"), "Ab");
  // One click, then the typing.
  EXPECT_EQ(seen(), joined({clickEventsOn("name"),
                            {"input@name", "keydown@name:A//0", "input@name:A", "keyup@name:A//0", "keydown@name:b//0",
                             "input@name:b", "keyup@name:b//0", "change@name"}}));

  EXPECT_EQ(command(idOf("volume"), "slide", {{"value", 30}})["status"], "slid");
  EXPECT_EQ(mainWorld("document.getElementById('volume').value"), "30");

  int64_t tabs = idOf("tabs");
  // idOf answers -1 for an element without a number, and the tab commands would then fail for the
  // wrong reason.
  ASSERT_GT(tabs, 0);
  EXPECT_EQ(command(tabs, "select_tab", {{"tab", "New"}}), json({{"status", "tab_selected"}, {"tab", "New"}}));
  // select_tab compares names with their case, so "new" does not find "New"; switchTab, tested
  // further down, ignores case.
  EXPECT_EQ(command(tabs, "select_tab", {{"tab", "new"}}), json({{"error", "Tab \"new\" not found"}}));
}

TEST_F(PageCommands, TypingAndKeys) {
  load("commands.html");
  const char* typeKeys = "function(text, selector, clear) { return window.__vexaCDP.typeKeys(text, selector, clear); }";
  // The selector names the wrapper, yet the text must land in the field inside it.
  EXPECT_EQ(agent(typeKeys, json::array({"new", "#wrap", nullptr})), json({{"status", "typed"}, {"length", 3}}));
  EXPECT_EQ(mainWorld("document.getElementById('wrapped').value"), "new");
  // With clear false the text is added to what is there: "new" and "er" make "newer".
  agent(typeKeys, json::array({"er", "#wrap", false}));
  EXPECT_EQ(mainWorld("document.getElementById('wrapped').value"), "newer");
  EXPECT_EQ(agent(typeKeys, json::array({"x", "#missing", nullptr})), json({{"error", "No element matching \"#missing\""}}));

  const char* pressKey = "function(key, shift) { return window.__vexaCDP.pressKey(key, shift); }";
  // pressKey is given no selector; the key goes to the focused element, so the field needs the
  // focus first.
  mainWorld("document.getElementById('query').focus()");
  seen();
  // Shift+Enter fires its three key events but must not submit the form; the same key without
  // shift does.
  EXPECT_EQ(agent(pressKey, json::array({"Enter", true})),
            json({{"status", "pressed"}, {"key", "Enter"}, {"submitted", false}}));
  EXPECT_EQ(seen(), std::vector<std::string>({"keydown@query:Enter/Enter/13/shift", "keypress@query:Enter/Enter/13/shift",
                                              "keyup@query:Enter/Enter/13/shift"}));
  EXPECT_EQ(agent(pressKey, json::array({"Enter", false})),
            json({{"status", "pressed"}, {"key", "Enter"}, {"submitted", true}}));
  EXPECT_EQ(seen().back(), "submit@search") << "requestSubmit fires the form's submit event";
  agent(pressKey, json::array({"ArrowLeft", nullptr}));
  // The record was emptied by the check before, so its front is this key's keydown. A null shift
  // counts as not held: the entry has no "/shift" at its end.
  EXPECT_EQ(seen().front(), "keydown@query:ArrowLeft/ArrowLeft/0");
}

TEST_F(PageCommands, GridRowsAndTabsByTheirText) {
  load("grids.html");
  // Works as seen() does, for the array in which the grid page notes what was clicked.
  auto clicks = [&] {
    json list = mainWorld("clicked.splice(0)");
    return list.get<std::vector<std::string>>();
  };
  struct Case {
    const char* name;
    json match;
    std::optional<std::string> column;
    std::optional<int64_t> index;
    std::vector<std::string> clicked;
    json answer;
  };
  // Index 3 is not reduced by the two table rows passed over: the click lands on person-3 and the
  // answer still says 3. Header values match in any case, "grace" for "Grace". An unknown column
  // falls back to the row's control, while a known column without one has its cell clicked. The
  // last three cases must click nothing at all.
  const std::vector<Case> cases = {
      {"index 3 runs past a table of 2 into the grid", json::object(), {}, 3, {"person-3"},
       {{"status", "clicked"}, {"index", 3}, {"target", "a: Claude"}}},
      {"index 0 matches every row", json::object(), {}, 0, {"open-a1"}, {{"status", "clicked"}, {"target", "button: Open"}}},
      {"a column naming no header", {{"Customer", "grace"}}, "Nope", {}, {"open-a2"},
       {{"status", "clicked"}, {"matched_row", {{"Order", "A-2"}, {"Customer", "Grace"}, {"Action", "Open"}}}}},
      {"a column without a control", {{"Customer", "grace"}}, "Customer", {}, {"TD"}, {{"target", "td: Grace"}}},
      {"no row", {{"Customer", "Zed"}}, {}, {}, {}, {{"status", "not_found"}, {"match", {{"Customer", "Zed"}}}}},
      {"no match and no index", json::object(), {}, {},
       {}, {{"error", "click_row requires 'match' (header:value) or 'index' (1-based row number)"}}},
      {"a number to match", {{"Order", 1}}, {}, {}, {}, {{"error", "click_row returned no data"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a selector the search goes through the page's grids in turn; the check after the
    // loop shows that a selector matching nothing is an error, not a fallback.
    json answer = session().input().clickRow(std::nullopt, c.match, c.column, c.index);
    for (const auto& [key, value] : c.answer.items()) EXPECT_EQ(answer[key], value) << answer.dump();
    EXPECT_EQ(clicks(), c.clicked);
  }
  EXPECT_EQ(session().input().clickRow("#nothing", json::object(), std::nullopt, 1),
            json({{"error", "No grid matching selector: #nothing"}}));

  // The red rows are selected already, so both count under already, no click is made, and rows,
  // which lists the rows clicked, stays empty.
  json red = session().input().selectRows(std::nullopt, {{"Team", "red"}}, true);
  EXPECT_EQ(red, json({{"status", "ok"}, {"matched_count", 2}, {"clicked", 0}, {"already", 2}, {"rows", json::array()}}));
  json blue = session().input().selectRows(std::nullopt, {{"Team", "blue"}}, true);
  EXPECT_EQ(blue["clicked"], 2);
  EXPECT_EQ(blue["rows"][1]["Name"], "Claude");
  // Repeats the call above on the same rows: they were clicked once and now count as already
  // selected, so asking again does not toggle them back.
  EXPECT_EQ(session().input().selectRows(std::nullopt, {{"Team", "blue"}}, true)["already"], 2);
  EXPECT_EQ(session().input().selectRows(std::nullopt, {{"Team", "purple"}}, true)["status"], "not_found");
  // An empty match is refused rather than taken to mean every row.
  EXPECT_EQ(session().input().selectRows(std::nullopt, json::object(), true),
            json({{"error", "select_rows requires 'match' with at least one header:value pair"}}));
}

TEST_F(PageCommands, SwitchTabPrefersTheExactNameInAnyCase) {
  load("commands.html");
  json switched = session().input().switchTab("shipping");
  EXPECT_EQ(switched["status"], "switched");
  // The answer gives the name as the page spells it, not as the caller did.
  EXPECT_EQ(switched["name"], "SHIPPING");
  EXPECT_EQ(session().input().switchTab("Checkout"), json({{"status", "not_found"}, {"name", "Checkout"}}));
  EXPECT_EQ(session().input().switchTab(""), json({{"error", "switchTab requires name"}}));
}

TEST_F(PageCommands, ExecAndEvaluate) {
  load("commands.html");
  int64_t name = idOf("name");
  struct Case {
    const char* code;
    json answer;
  };
  // The cases share one field and run in order, so "old" has to be read before the next case
  // overwrites it. The semicolon in 'a;b' is part of a string and must not split the code. A
  // statement without a return gives null, and an element, which has no JSON form, gives an empty
  // object.
  const std::vector<Case> cases = {
      {"el.value", {{"status", "ok"}, {"result", "old"}}},
      {"el.value = 'a;b'", {{"status", "ok"}, {"result", "a;b"}}},
      {"el.value = 'z'; return el.value + '!'", {{"status", "ok"}, {"result", "z!"}}},
      {"if (el) { el.dataset.hit = 'yes' }", {{"status", "ok"}, {"result", nullptr}}},
      {"el", {{"status", "ok"}, {"result", json::object()}}},
      {"el.nothing.deeper", {{"error", "Cannot read properties of undefined (reading 'deeper')"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(session().pageScans().exec(name, c.code), c.answer);
  }
  // The if statement answered null, so only this attribute shows that its body ran; the DOM is
  // shared, so the page's world can see it.
  EXPECT_EQ(mainWorld("document.getElementById('name').dataset.hit"), "yes");
  EXPECT_EQ(session().pageScans().exec(4242, "el.value"), json({{"error", "element 4242 not registered; rescan"}}));

  // The spaces and the one semicolon are trimmed away, so this takes the click shortcut; via shows
  // the route and the label comes from the agent.
  json clicked = session().pageScans().exec(idOf("inner"), "  el.click() ;  ");
  EXPECT_EQ(clicked["status"], "clicked");
  EXPECT_EQ(clicked["via"], "simulateClick");
  EXPECT_EQ(clicked["label"], "Inner");
  // Discards the click's events, since seen.length is expected to be 0 below.
  seen();

  EXPECT_EQ(session().pageScans().evaluate("6 * 7"), json({{"status", "ok"}, {"result", 42}}));
  EXPECT_EQ(session().pageScans().evaluate("undefined"), json({{"status", "ok"}, {"result", nullptr}}));
  // The agent lives only in its own world, so the page's world must not know its name.
  EXPECT_EQ(session().pageScans().evaluate("typeof window.__vexaCDP"),
            json({{"status", "ok"}, {"result", "undefined"}}));
  EXPECT_EQ(session().pageScans().evaluate("seen.length"), json({{"status", "ok"}, {"result", 0}}))
      << "the page's own world";
  json rejected = session().pageScans().evaluate("Promise.reject(new Error('nope'))");
  // The promise is awaited, so its rejection arrives as an exception. Only the start is compared
  // because the description goes on with the stack trace.
  EXPECT_TRUE(rejected.value("error", "").starts_with("Error: nope")) << rejected.dump();
  EXPECT_TRUE(rejected.contains("exception"));
}

}  // namespace
}  // namespace vexa
