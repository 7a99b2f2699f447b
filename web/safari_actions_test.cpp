/*
 * Runs the Safari rows at two levels and checks what they answer and whom they call. One fixture
 * puts a scripted fake behind Safari, so a test decides each script's answer and reads back the
 * scripts that ran; the other runs the rows on a real Chromium page, so the scripts themselves
 * have to work. Both pass through one struct that plays the neighbouring services and writes down
 * what reaches it. That record grows over a whole test, so the checks look at its last entry or
 * compare its size.
 */
#include "web/safari_actions.h"

#include <gtest/gtest.h>

#include "assist/note_embedding_engine.h"
#include "assist/suggest_next.h"
#include "browser/testing/scripted_page_test.h"
#include "filter/scan_filter.h"
#include "platform/fake/fake_notifications.h"
#include "platform/fake/fake_scripted_browser.h"
#include "platform/human_gate.h"
#include "platform/platform.h"
#include "web/safari_page_agent.h"
#include "web/web_router.h"

namespace vexa {
namespace {

using platform::ScriptFailure;
using platform::fake::FakeScriptedBrowser;

// The router with its neighbours, each call written down; the neighbours
// stand in for the scan filter, the assistants and the native and agent
// sessions as well.
struct Neighbours final : NextStepHelp, NoteRecall, ScanFilter, AttachedSession, AgentSession {
  // Members are built in order, so the fake notifications are installed before the gate and the
  // router exist and stay until both are gone.
  std::shared_ptr<platform::FakeNotifications> notices = std::make_shared<platform::FakeNotifications>();
  platform::ScopedBackend<platform::Notifications> noticesInstalled{notices};
  HumanGate gate;
  // Built without services of its own: each run is handed them by services(). The gate has to be
  // declared first because the router takes it.
  WebRouter router{WebServices{}, gate};
  std::vector<std::pair<std::string, json>> toolCalls;
  // Mutable because the filter methods that write to it are const.
  mutable std::vector<std::string> filterQueries;
  std::vector<std::string> loadedTips;
  int webAreaScans = 0;
  // The app the native session holds; empty means none. A test sets it to Safari's id to show that
  // no second session is started.
  std::optional<std::string> sessionApp;
  std::vector<std::string> tips;

  // The pointers all lead back to this object, each as a different base, so it must outlive every
  // run that uses them.
  WebServices services() {
    WebServices s;
    s.agent = this;
    s.suggest = this;
    s.nativeSession = this;
    s.scanFilter = this;
    s.notes = this;
    return s;
  }
  // Answers with a "suggested_next" of its own, so a test can tell whether the suggestion's keys
  // replaced it.
  json callTool(const std::string& name, const json& arguments) override {
    toolCalls.emplace_back(name, arguments);
    return json{{"status", "called " + name}, {"suggested_next", "the tool's own"}};
  }
  std::string sessionIntent() override { return "plan a trip"; }
  void setSessionIntent(const std::string&) override {}
  void setSessionStartedByClient(bool) override {}
  std::optional<std::string> targetAppBundleId() override { return sessionApp; }
  // The one tool named here comes from no page in these tests, so seeing it in an answer proves
  // that the scan came from the web area.
  json scanWebArea() override {
    ++webAreaScans;
    return json{{"tools", json::array({{{"name", "click_native_button"}}})}};
  }
  void markChromeSurface() override {}
  bool chromeSessionActiveSnapshot() override { return false; }
  std::optional<std::string> safariTabURLSnapshot() override { return std::nullopt; }
  bool hasScannedTool(const std::string&) override { return false; }
  // Marks its answer as "filtered"; the other filter method leaves no mark, so the key shows which
  // of the two handled a scan.
  json filterScanResponseWithContext(const json& scan, const std::string& element,
                                     const std::string& query) const override {
    filterQueries.push_back(element + " | " + query);
    json filtered = scan;
    filtered["filtered"] = true;
    return filtered;
  }
  json filterScanResponse(const json& scan, const std::optional<std::string>& query) const override {
    filterQueries.push_back(query.value_or("-"));
    return scan;
  }
  // Echoes the source, the intent and the session's intent, with "-" for an absent intent, so a
  // test can check what the row passed on.
  json addSuggestion(const std::string& source, const json&, const WebServices::Text& intent,
                     const std::string& sessionIntent) override {
    return json{{"suggested_next", {{"after", source}, {"intent", intent.value_or("-")}, {"session", sessionIntent}}}};
  }
  json refreshAfterFill(const json& result, const std::string&) override { return result; }
  void loadTips(const std::string& target) override { loadedTips.push_back(target); }
  // The limits are checked here, inside the fake, on each call: at most 2 tips with a score of at
  // least 0.6. The tips come back whatever the query says.
  std::vector<std::string> matchTips(const std::string&, const std::string&, int k, float minimum) override {
    EXPECT_EQ(k, 2);
    EXPECT_FLOAT_EQ(minimum, 0.6f);
    return tips;
  }
  void attachRelevantTips(json&, const std::string&, const json&, const WebServices::Text&) override {}
  void attachSavedNotes(json&, const json&) override {}
  void saveNote(const std::string&, const std::string&) override {}
  json run(const std::string& action, const json& arguments) {
    return safari_actions::run(router, services(), action, arguments);
  }
};

class SafariActionsOverFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answer "1" lets the check that Safari can be scripted succeed. The front address matters
    // to rows called without a url, such as "wait_for", which then takes the host shop.example.
    browser_->answerValue("1");
    browser_->setFrontURL(platform::ScriptedBrowserKind::safari, "https://shop.example/");
  }
  json run(const std::string& action, const json& arguments = json::object()) {
    return neighbours_.run(action, arguments);
  }
  // The runs after the check that Safari can be scripted at all.
  std::vector<std::string> pageScripts() {
    std::vector<std::string> scripts;
    for (const auto& r : browser_->runs())
      if (r.script != "1") scripts.push_back(r.script);
    return scripts;
  }

  Neighbours neighbours_;
  WebRouter& router_ = neighbours_.router;
  std::shared_ptr<FakeScriptedBrowser> browser_ = std::make_shared<FakeScriptedBrowser>();
  // Declared after browser_, which it installs, and so removed before the fixture lets go of it.
  platform::ScopedBackend<platform::ScriptedBrowser> installed_{browser_};
};

// Twelve rows give twelve runs, so each stops at its first check. "key" comes here without its key
// and "no_such_action" is unknown, yet both give the same answer: this check precedes those of
// arguments and names.
TEST_F(SafariActionsOverFake, WhereSafariCannotBeScriptedEveryRowSaysSoFirst) {
  browser_->answerFailure(ScriptFailure{ScriptFailure::Kind::unavailable, "no scriptable browsers", std::nullopt});
  for (const char* action : {"inject", "scan", "action", "navigate", "content", "js", "fill", "key", "wait_for",
                             "screenshot", "focus", "no_such_action"})
    EXPECT_EQ(run(action, {{"tool_name", "click_buy"}, {"path", "https://a.example/"}}),
              json({{"error", std::string(kSafariUnavailable)}}))
        << action;
  EXPECT_TRUE(neighbours_.toolCalls.empty());
  EXPECT_EQ(browser_->runs().size(), 12u) << "one check per row, nothing else";

  // Having no backend at all must read the same to the caller as a backend that reports itself
  // unavailable.
  platform::ScopedBackend<platform::ScriptedBrowser> none{nullptr};
  EXPECT_EQ(run("inject"), json({{"error", std::string(kSafariUnavailable)}}));
}

TEST_F(SafariActionsOverFake, ArgumentChecksInTheirOrder) {
  const std::string available =
      "inject, scan, action, navigate, content, click_by_selector, vision_click, fill, type_keys, key, upload_file, "
      "options, select_option, find_tool, await_human, resume, gate_status, wait_for, switch_tab, scroll, js";
  struct Case {
    std::string action;
    json arguments;
    std::string error;
  };
  // Each case breaks one rule or several, and the expected text shows which is reported. A number
  // for "tool_name" counts as missing; an empty "value" hides a usable "text" in "type_keys";
  // "value" serves as the text in "select_option", so only the url is left to complain about; a
  // purpose of spaces is no purpose; and "Scan" fails because names are case-sensitive.
  const Case cases[] = {
      {"action", {{"tool_name", 7}}, "missing 'tool_name'"},
      {"navigate", {{"url", "https://a.example/"}}, "missing 'path'"},
      {"key", {{"key", ""}, {"url", "shop"}}, "web key requires 'key'"},
      {"key", {{"key", "Enter"}}, "web key requires 'url' for Safari"},
      {"key", {{"key", "Enter"}, {"url", ""}}, "web key requires 'url' for Safari"},
      {"type_keys", {{"value", ""}, {"text", "typed"}, {"url", "shop"}}, "type_keys requires 'value' or 'text'"},
      {"type_keys", {{"text", "typed"}}, "type_keys requires 'url' for Safari"},
      {"options", json::object(), "options requires 'url' for Safari"},
      {"select_option", {{"url", "shop"}}, "select_option requires 'text'"},
      {"select_option", {{"value", "Red"}}, "select_option requires 'url' for Safari"},
      {"wait_for", {{"selector", ""}, {"url_contains", ""}}, "wait_for requires 'selector', 'text', or 'url_contains'"},
      {"scan", {{"element", "button"}, {"purpose", "   "}}, "scan requires 'element' and 'purpose'."},
      {"scroll", json::object(), "web: unknown action 'scroll' on Safari. Available on Safari: " + available + "."},
      {"Scan", json::object(), "web: unknown action 'Scan' on Safari. Available on Safari: " + available + "."},
  };
  // A row that wrongly succeeds has no "error", reads as the empty text here and so fails the
  // comparison.
  for (const auto& c : cases) EXPECT_EQ(run(c.action, c.arguments).value("error", ""), c.error) << c.arguments.dump();
  EXPECT_TRUE(pageScripts().empty()) << "no check reached the page";
  // Seven words are too many for a purpose. This refusal is told by "reason", so it stands outside
  // the table.
  EXPECT_EQ(run("scan", {{"element", "link"}, {"purpose", "one two three four five six seven"}})["reason"],
            "purpose_too_verbose");
  // "inject" never looks at its arguments: a number as url does not disturb it.
  EXPECT_EQ(run("inject", {{"url", 3}}),
            json({{"status", "ready"}, {"note", "Safari uses native accessibility — no injection needed"}}));
}

TEST_F(SafariActionsOverFake, RowsHandedToTheDispatcherKeepTheirArguments) {
  // Holds keys for several rows at once, so a row that picked out only its own would fail the
  // comparison below.
  json arguments{{"search_phrase", "prices"}, {"js", "1"}, {"fields", {{"q", "x"}}}, {"browser", "safari"}};
  EXPECT_EQ(run("content", arguments)["status"], "called web_content");
  EXPECT_EQ(run("js", arguments)["status"], "called web_execute_js");
  EXPECT_EQ(run("fill", arguments)["status"], "called fill_form");
  ASSERT_EQ(neighbours_.toolCalls.size(), 3u);
  for (const auto& [name, passed] : neighbours_.toolCalls) EXPECT_EQ(passed, arguments) << name;

  // A name the last agent scan did not give goes to the dispatcher, with the
  // suggestion's keys over the tool's own.
  json acted = run("action", {{"tool_name", "click_native_button"}, {"intent", "pay"}});
  // Only "suggested_next" is replaced; the tool's "status" survives the merge.
  EXPECT_EQ(acted, json({{"status", "called click_native_button"},
                         {"suggested_next", {{"after", "click_native_button"}, {"intent", "pay"}, {"session", "plan a trip"}}}}));
  EXPECT_EQ(neighbours_.toolCalls.back().second, json({{"tool_name", "click_native_button"}, {"intent", "pay"}}));
}

// "clear" is off only as false or 0; the text "false" counts as absent.
TEST_F(SafariActionsOverFake, TypeKeysClearsTheFieldUnlessToldNotTo) {
  // Pairs of the given "clear" and whether the field is cleared. The number 2 is neither true nor
  // 1, yet it still clears.
  const std::pair<json, bool> values[] = {{true, true},     {1, true},    {false, false},
                                          {0, false},       {"false", true}, {2, true}};
  for (const auto& [value, clears] : values) {
    run("type_keys", {{"text", "typed"}, {"url", "shop"}, {"clear", value}});
    // The flag is the last argument in the script, so its ending is enough: 0 must give ", null,
    // false));" and 2 must give ", null, true));".
    EXPECT_TRUE(pageScripts().back().ends_with(std::string(", null, ") + (clears ? "true" : "false") + "));"))
        << value.dump() << ": " << pageScripts().back();
  }
}

TEST_F(SafariActionsOverFake, WaitForPollsOnceForEveryGivenConditionUntilItsDeadline) {
  // With a timeout of 0 the deadline has passed before the first poll, so "last_result" is still
  // the empty object it started as.
  EXPECT_EQ(run("wait_for", {{"selector", "#done"}, {"timeout_ms", 0}}),
            json({{"status", "timeout"}, {"timeout_ms", 0}, {"last_result", json::object()}}));
  EXPECT_TRUE(pageScripts().empty()) << "a zero timeout runs nothing";

  // "url_contains", even empty, hides "url_substring"; the pattern is the call's url.
  browser_->answerWith([](const FakeScriptedBrowser::Run& r) -> Expected<std::string, ScriptFailure> {
    // The check still succeeds while the page script gives nothing, so the row keeps polling until
    // its 300 ms are used up.
    if (r.script == "1") return std::string("1");
    return ScriptFailure{ScriptFailure::Kind::noResult, "", std::nullopt};
  });
  json timedOut = run("wait_for", {{"text", "Paid"}, {"url_contains", ""}, {"url_substring", "/done"},
                                   {"url", "shop"}, {"timeout_ms", 300}});
  EXPECT_EQ(timedOut["status"], "timeout");
  // The failure of the last poll is kept for the caller, put into words instead of raised as an
  // error of the row.
  EXPECT_EQ(timedOut["last_result"], json({{"error", "no result from Safari"}}));
  auto scripts = pageScripts();
  ASSERT_FALSE(scripts.empty());
  // The third text is empty although "/done" was given, which proves that the empty "url_contains"
  // was taken.
  EXPECT_EQ(scripts[0], safari_actions::waitForScript("", "Paid", ""));
  EXPECT_EQ(browser_->runs().back().urlPattern, "shop");

  // Serves both the check and the first poll, so the row ends at once without a timeout being
  // given.
  browser_->answerValue("ok");
  json ready = run("wait_for", {{"url_substring", "/done"}});
  EXPECT_EQ(ready["status"], "ready") << ready.dump();
  // The time waited varies from run to run, so only its sign can be checked.
  EXPECT_GE(ready["waited_ms"].get<int64_t>(), 0);
  EXPECT_EQ(browser_->runs().back().script, safari_actions::waitForScript("", "", "/done"));
  EXPECT_EQ(browser_->runs().back().urlPattern, "shop.example") << "the front tab's host when no url is given";
}

TEST_F(SafariActionsOverFake, TheQueryNamesThePageTheAgentScanned) {
  struct Case {
    json page;  // the agent scan's "title" and "url"
    std::string query;
  };
  const Case cases[] = {
      {{{"title", "Shop"}, {"url", "https://www.shop.example/cart"}},
       "web button — pay — on page 'Shop' (www.shop.example)"},
      {{{"title", "Shop"}}, "web button — pay — on page 'Shop' ()"},
      {{{"url", "https://shop.example/"}}, "web button — pay — on page '' (shop.example)"},
      {{{"title", ""}, {"url", "not a url"}}, "web button — pay"},
  };
  for (const auto& c : cases) {
    json scan = c.page;
    // The kind and the label make the tool's name: a button labelled "Pay" becomes click_pay, and
    // the router keeps id 4 for it.
    scan["elements"] = json::array({{{"id", 4}, {"kind", "button"}, {"label", "Pay"}}});
    browser_->answerWith([scan](const FakeScriptedBrowser::Run& r) -> Expected<std::string, ScriptFailure> {
      // Matched by its ending, so it does not matter what the script carries in front of the scan
      // command.
      if (r.script.ends_with(SafariPageAgent::scanCommand())) return scan.dump();
      if (r.script == "1") return std::string("1");
      return std::string("{}");
    });
    run("scan", {{"element", "button"}, {"purpose", "pay"}});
    EXPECT_EQ(neighbours_.filterQueries.back(), "button | " + c.query);
    EXPECT_EQ(router_.safariAgentId("click_pay"), 4);
  }
  EXPECT_TRUE(neighbours_.toolCalls.empty()) << "no native session for a page the agent read";

  // The raw agent scan comes back as the page gave it and renames nothing.
  browser_->answerValue(R"({"elements": [], "count": 0})");
  // This answer has no elements, yet click_pay keeps its id below; a normal scan that finds none
  // empties the names.
  EXPECT_EQ(run("agent_scan", {{"url", "shop"}}), json({{"elements", json::array()}, {"count", 0}}));
  EXPECT_EQ(browser_->runs().back().urlPattern, "shop");
  EXPECT_EQ(router_.safariAgentId("click_pay"), 4);
}

TEST_F(SafariActionsOverFake, NavigateOpensOrReplacesAndSaysWhenItCouldNot) {
  struct Case {
    const char* name;
    std::optional<std::string> front;
    json newTab;
    bool replaces;
  };
  // The front page is replaced only if it is a real page and no new tab was asked for. Only true
  // and 1 ask for one; the text "true" does not. Blank, favourites and missing windows lead to
  // window.open even without the wish.
  const Case cases[] = {
      {"a page is replaced", "https://shop.example/", false, true},
      {"a new tab asked for", "https://shop.example/", true, false},
      {"a new tab asked for with 1", "https://shop.example/", 1, false},
      {"no new tab with 0", "https://shop.example/", 0, true},
      {"the text true counts as absent", "https://shop.example/", "true", true},
      {"a blank page is kept", "about:blank", false, false},
      {"the favourites page is kept", "favorites://", false, false},
      {"no window", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    browser_->setFrontURL(platform::ScriptedBrowserKind::safari, c.front);
    // The quotes in the path show that it enters the script as an escaped literal and cannot end
    // the string early.
    json answer = run("navigate", {{"path", "about:blank#\"x\""}, {"new_tab", c.newTab}});
    EXPECT_EQ(answer["status"], "navigated") << c.name;
    std::string script = pageScripts().back();
    // The opening script is also the last one run for this path. In the new tab form a window that
    // did not open gives the empty text instead of 'ok'.
    EXPECT_EQ(script, c.replaces ? R"(location.href = "about:blank#\"x\""; 'ok')"
                                 : R"(window.open("about:blank#\"x\"", '_blank') ? 'ok' : '')")
        << c.name;
  }

  // Only the page script fails, so the error comes from the opening itself and not from the check
  // before it.
  browser_->answerWith([](const FakeScriptedBrowser::Run& r) -> Expected<std::string, ScriptFailure> {
    if (r.script == "1") return std::string("1");
    return ScriptFailure{ScriptFailure::Kind::noWindow, "", std::nullopt};
  });
  size_t startsBefore = neighbours_.toolCalls.size();
  // The scan arguments are given on purpose: after a failed opening neither the scan nor the
  // session start may follow.
  EXPECT_EQ(run("navigate", {{"path", "https://a.example/"}, {"element", "link"}, {"purpose", "help"}}),
            json({{"error", "Safari could not open https://a.example/: no Safari windows"}}));
  EXPECT_EQ(neighbours_.toolCalls.size(), startsBefore) << "no session is started for a page that did not open";
}

// The table in a real page, with the suite's Chromium standing in for Safari.
class SafariActionsInChromium : public testing::ScriptedPageTest {
 protected:
  json run(const std::string& action, const json& arguments = json::object()) {
    return neighbours_.run(action, arguments);
  }
  std::string evaluate(const std::string& expression) {
    // Text comes back bare and other values as JSON, so a title compares with plain bought,
    // without quotes.
    json value = mainWorld(expression);
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  void openShop() {
    // A click shows in the title, and the field starts with "old", so both filling and emptying it
    // can be seen.
    openHtml("/shop.html",
             "<title>Shop</title><main><button onclick=\"document.title='bought'\">Buy now</button>"
             "<label>Coupon <input name=coupon value=old></label></main>");
  }
  std::vector<std::string> sessionStarts() {
    std::vector<std::string> starts;
    for (const auto& [name, arguments] : neighbours_.toolCalls)
      if (name == "session_start") starts.push_back(arguments.dump());
    return starts;
  }

  Neighbours neighbours_;
  WebRouter& router_ = neighbours_.router;
};

TEST_F(SafariActionsInChromium, ScanNamesTheAgentsToolsAndActionRunsThem) {
  openShop();
  neighbours_.tips = {"Coupons apply at checkout.", "Buy now skips the cart."};
  json scanned = run("scan", {{"element", "button"}, {"purpose", "buy"}});
  EXPECT_EQ(scanned["filtered"], true) << scanned.dump();
  EXPECT_EQ(scanned["hints"], json(neighbours_.tips));
  EXPECT_FALSE(scanned.contains("gate_detected"));
  ASSERT_EQ(neighbours_.filterQueries.size(), 1u);
  // The host goes into the query without the port the page is served from, and the same bare host
  // loads the tips.
  EXPECT_EQ(neighbours_.filterQueries[0], "button | web button — buy — on page 'Shop' (127.0.0.1)");
  EXPECT_EQ(neighbours_.loadedTips, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(sessionStarts().empty()) << "the agent found the page's elements";
  ASSERT_TRUE(router_.safariAgentId("click_buy_now"));
  // The scan asked for buttons, yet the coupon field has a name too: names are kept for what the
  // agent found, before the filter.
  ASSERT_TRUE(router_.safariAgentId("fill_coupon"));

  json clicked = run("action", {{"tool_name", "click_buy_now"}});
  EXPECT_EQ(clicked["ok"], true) << clicked.dump();
  EXPECT_EQ(clicked["tool"], "click_buy_now");
  EXPECT_EQ(clicked["via"], "safari-agent");
  EXPECT_EQ(clicked["suggested_next"]["after"], "click_buy_now");
  EXPECT_EQ(evaluate("document.title"), "bought");

  // "value" wins whenever it is present, even empty.
  EXPECT_EQ(run("action", {{"tool_name", "fill_coupon"}, {"value", ""}, {"text", "SAVE10"}})["via"], "safari-agent");
  EXPECT_EQ(evaluate("document.querySelector('[name=coupon]').value"), "");
  // Without "value" the "text" is typed instead.
  EXPECT_EQ(run("action", {{"tool_name", "fill_coupon"}, {"text", "SAVE10"}})["ok"], true);
  EXPECT_EQ(evaluate("document.querySelector('[name=coupon]').value"), "SAVE10");
  EXPECT_TRUE(neighbours_.toolCalls.empty()) << "the agent's tools never reach the dispatcher";

  // A form scan leaves the names as they were.
  json forms = run("scan", {{"element", " Form "}});
  EXPECT_EQ(forms["agent"], "safari") << forms.dump();
  EXPECT_FALSE(forms.contains("filtered"));
  EXPECT_TRUE(router_.safariAgentId("click_buy_now"));
}

TEST_F(SafariActionsInChromium, AnEmptyPageFallsBackToTheWebAreaOnce) {
  openShop();
  // Fills the router's names first, so that the next scan has something to empty.
  run("scan", {{"element", "button"}, {"purpose", "buy"}});
  openHtml("/empty.html", "<title>Nothing</title><p>no controls here</p>");

  json scanned = run("scan", {{"element", "link"}, {"purpose", "help"}});
  EXPECT_EQ(scanned["tools"][0]["name"], "click_native_button") << scanned.dump();
  EXPECT_EQ(neighbours_.webAreaScans, 1);
  // The native session is started before its web area is used, with the purpose as its intent.
  EXPECT_EQ(sessionStarts(), std::vector<std::string>{R"({"app_name":"Safari","intent":"help"})"});
  EXPECT_EQ(neighbours_.filterQueries.back(), "link | web link — help") << "the web area's scan has no page phrase";
  EXPECT_FALSE(scanned.contains("hints")) << "no tips matched";
  EXPECT_FALSE(router_.safariAgentId("click_buy_now")) << "the names were emptied";

  run("action", {{"tool_name", "click_buy_now"}});
  EXPECT_EQ(neighbours_.toolCalls.back().first, "click_buy_now") << "a stale name goes to the dispatcher";

  // With Safari already held, the scan uses the running session, and the count of starts stays at
  // 1.
  neighbours_.sessionApp = "com.apple.Safari";
  run("scan", {{"element", "link"}, {"purpose", "help"}});
  EXPECT_EQ(sessionStarts().size(), 1u) << "no second start while the session holds Safari";
}

TEST_F(SafariActionsInChromium, GatesAreReportedWithTheScan) {
  // Both the title and the text look like a waiting page, which the scan reports as a gate beside
  // its usual answer.
  openHtml("/wall.html", "<title>Just a moment...</title><p>Checking your browser before accessing the site.</p>");
  json scanned = run("scan", {{"element", "button"}, {"purpose", "continue"}});
  EXPECT_EQ(scanned["gate_detected"], true) << scanned.dump();
  EXPECT_EQ(scanned["gate"]["kind"], "bot_wall");
  // Form scans take another path through the row, so the gate is checked there too.
  json forms = run("scan", {{"element", "FORM"}});
  EXPECT_EQ(forms["gate_detected"], true) << forms.dump();
}

TEST_F(SafariActionsInChromium, NavigateReplacesThePageAndWaitsForItsHost) {
  openShop();
  // Another host than the page's, so the wait can only end on the new page.
  std::string target = "http://localhost:" + std::to_string(pages_.port()) + "/empty.html";
  pages_.addRoute("/empty.html", "text/html; charset=utf-8", "<title>Nothing</title><p>landed</p>");
  json navigated = run("navigate", {{"path", target}});
  EXPECT_EQ(navigated["status"], "navigated") << navigated.dump();
  EXPECT_EQ(navigated["path"], target);
  EXPECT_TRUE(navigated.contains("hint"));
  EXPECT_EQ(evaluate("location.pathname"), "/empty.html") << "the wait saw the host's page interactive";
  // No purpose was given, so the session starts without an intent.
  EXPECT_EQ(sessionStarts(), std::vector<std::string>{R"({"app_name":"Safari"})"});

  // With an element and a purpose the row also scans after landing, so one answer holds both the
  // navigation's status and the filtered scan.
  json scanned = run("navigate", {{"path", pages_.url("/shop.html")}, {"element", "button"}, {"purpose", "buy"}});
  EXPECT_EQ(scanned["status"], "navigated");
  EXPECT_EQ(scanned["filtered"], true);
  EXPECT_EQ(scanned["suggested_next"]["after"], "web navigate");
  EXPECT_EQ(scanned["suggested_next"]["intent"], "buy");
  // Unlike a plain scan of this page, the query here carries no page phrase.
  EXPECT_EQ(neighbours_.filterQueries.back(), "button | web button — buy");
  EXPECT_EQ(sessionStarts().back(), R"({"app_name":"Safari","intent":"buy"})");
}

TEST_F(SafariActionsInChromium, WaitForReadyOnlyWhenEveryConditionHolds) {
  // The paragraph appears after 300 ms, so the first polls must fail. The wait of 20 seconds is
  // only a ceiling, since the row ends once the conditions hold.
  openHtml("/late.html",
           "<title>Late</title><script>setTimeout(() => { document.body.insertAdjacentHTML('beforeend', "
           "'<p id=\"done\">Paid in full</p>'); }, 300);</script>");
  EXPECT_EQ(run("wait_for", {{"selector", "#done"}, {"text", "Paid"}, {"timeout_ms", 20000}})["status"], "ready");
  // The selector matches by now and only the text is missing, so one failing condition is enough
  // to keep the row waiting.
  json notBoth = run("wait_for", {{"selector", "#done"}, {"text", "Refunded"}, {"timeout_ms", 500}});
  EXPECT_EQ(notBoth["status"], "timeout");
  EXPECT_EQ(notBoth["last_result"], json({{"error", "no result from Safari"}}))
      << "the page answers the empty text while a condition fails";
}

}  // namespace
}  // namespace vexa
