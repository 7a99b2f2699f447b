// Scanned tools run on their elements: the click checked by its effect, the
// fill read back. Real headless Chromium where the page decides; the
// scripted endpoint where the exact commands sent are the point.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/test_paths.h"
#include "browser/cdp_bridge.h"
#include "base/test_support.h"
#include "browser/testing/chromium_page_test.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

// Root of the HTML pages for both fixtures here: ToolExecution hands it to its base class,
// NewTabClicks to its own file server. It is built during static initialisation, so testDataDir()
// must not rely on anything that main sets up.
const std::string kFixtures = vexa::testing::testDataDir() + "/../page/testdata/clicks";

// mainWorld is made public because the case tables hold lambdas that take a ToolExecution&. Such a
// lambda sits in a class derived from this one, and C++ lets it reach a protected base member only
// through its own type, not through a ToolExecution reference.
class ToolExecution : public testing::ChromiumPageTest {
 public:
  using ChromiumPageTest::mainWorld;

 protected:
  ToolExecution() : ChromiumPageTest(kFixtures) {}

  // The scanned tool whose element carries the DOM id.
  std::string toolFor(const std::string& domId) {
    // Copies tool names and element ids out of the scan state first, so the page is asked only
    // after withState has returned.
    json ids = session().pageScans().withState([](PageScans::State& s) {
      json ids = json::object();
      for (const auto& [name, tool] : s.toolMap) ids[name] = tool.elementId;
      return ids;
    });
    // Must run in the agent's world, where _elementMap turns a numeric element id back into its
    // DOM node. The DOM id goes in as a JSON literal, so quotes in it cannot end the string. The
    // first tool whose element matches wins; null means that no scanned tool belongs to that
    // element.
    auto name = session().agentWorld().evaluateExpression(
        "(() => { for (const [name, id] of Object.entries(" + ids.dump() +
        ")) { const el = window.__vexaCDP._elementMap.get(id); if (el && el.id === " + json(domId).dump() +
        ") return name; } return null; })()");
    // An EXPECT, since gtest's ASSERT macros need a function that returns void. After a miss the
    // test goes on with an empty name, and this message lists the ids that were known.
    EXPECT_TRUE(name && name->is_string()) << domId << " among " << ids.dump();
    return name && name->is_string() ? name->get<std::string>() : "";
  }
  // Looks the name up on each call instead of keeping it, because a new load brings a new tool
  // map.
  json run(const std::string& domId, const json& arguments = json::object()) {
    return session().pageScans().executeTool(toolFor(domId), arguments);
  }
};

// Compares the whole answer for each kind of click, then what the page itself recorded. The
// transport tells who clicked: "cdp-input" alone is the trusted click, a suffix names an extra
// step, and no transport at all means the agent answered.
TEST_F(ToolExecution, EachClickIsJudgedByWhatItChanged) {
  struct Case {
    const char* what;
    const char* id;
    // Changes the page after it has loaded; an empty function means that nothing is prepared.
    std::function<void(ToolExecution&)> before;
    json expected;  // the whole answer
    // The page's own click log as JSON, one [id, trusted] pair per click. A null pointer skips the
    // check, for the case whose click leaves the page that keeps the log.
    const char* events;
  };
  const Case cases[] = {
      {"a click that changes the page", "grow", {},
       {{"status", "clicked"}, {"label", "Show details"}, {"transport", "cdp-input"}}, "[]"},
      {"a toggle whose pressed state flips", "toggle", {},
       {{"status", "clicked"}, {"label", "Bold"}, {"transport", "cdp-input"}}, "[]"},
      {"a control that changes only its class", "highlight", {},
       {{"status", "clicked"}, {"label", "Highlight"}, {"transport", "cdp-input+local-flip"}, {"dom_changed", true}},
       "[]"},
      // The element took the trusted click: clicking again could act twice.
      {"a handler for the page's own events only", "untrusted", {},
       {{"status", "clicked"}, {"label", "Untrusted only"}, {"transport", "cdp-input"}}, R"([["untrusted",true]])"},
      {"an inert element", "inert", {},
       {{"status", "clicked"}, {"label", "Does nothing"}, {"transport", "cdp-input"}}, R"([["inert",true]])"},
      {"a page that cannot be read after the click", "breaker", {},
       {{"status", "clicked"}, {"label", "Breaks readings"}, {"transport", "cdp-input"}}, R"([["breaker",true]])"},
      {"an element without a box goes to the agent", "tiny",
       [](ToolExecution& t) { t.mainWorld("document.getElementById('tiny').style.cssText = 'height: 0; padding: 0; border: 0; overflow: hidden'"); },
       {{"status", "clicked"}, {"label", "Tiny"}}, R"([["tiny",false]])"},
      {"a new-window link stays in the tab", "blank-button", {},
       {{"status", "clicked"},
        {"label", "Open the child here"},
        {"transport", "cdp-input"},
        {"popup_rewrite", "target=_blank → _self (navigation landed in pinned tab)"}},
       nullptr},
  };
  // Each case gets a fresh load, so the log holds its clicks only. `before` runs after the load
  // and ahead of toolFor: the "tiny" element is in the tool map already when its box is taken
  // away.
  for (const auto& c : cases) {
    load("/actions.html");
    if (c.before) c.before(*this);
    std::string name = toolFor(c.id);
    EXPECT_EQ(judged(session().pageScans().executeTool(name, json::object())), c.expected) << c.what;
    // primeUserActivation sets this flag when it claims the gesture. It is expected after every
    // case, also the one that the agent answers.
    EXPECT_TRUE(session().input().withState([](TrustedInput::State& s) { return s.userActivityPrimed; })) << c.what;
    if (c.events) {
      EXPECT_EQ(mainWorld("events").dump(), c.events) << c.what;
    }
  }
  // Reads the page that the loop's last round left behind, so "blank-button" has to stay the last
  // case: another round would load actions.html over it.
  EXPECT_EQ(mainWorld("location.pathname + location.search"), "/child.html?button") << "the link's own tab went there";

  load("/actions.html");
  // The counterpart to "blank-button": here the parent's target is "_new", and the click must
  // neither rewrite it nor report a rewrite.
  json scripted = run("js-blank-button");
  EXPECT_FALSE(scripted.contains("popup_rewrite")) << scripted.dump();
  EXPECT_EQ(mainWorld("document.getElementById('js-blank-button').parentElement.target"), "_new");
  // Also shows that the tab still holds actions.html, as there would be no toggle to read on
  // another page.
  EXPECT_EQ(mainWorld("document.getElementById('toggle').getAttribute('aria-pressed')"), "false");
}

// Counts effects instead of trusting the answer: `submissions` and `events` live in the page, so a
// second click would show up there even when the answer looks right.
TEST_F(ToolExecution, OneCallActsOnceOnItsElement) {
  load("/once.html");
  // The page answers in four characters, which the fingerprint counts as no change.
  json sent = run("send");
  EXPECT_EQ(judged(sent), json({{"status", "clicked"}, {"label", "Send order"}, {"transport", "cdp-input"}}));
  // This receipt is what makes a repeat needless: the fingerprint saw no change, yet the element
  // is known to have had the click.
  EXPECT_EQ(sent["observed"].value("click_taken_by", ""), "element") << sent.dump();
  // If the agent had clicked again after the unchanged fingerprint, this would be 2.
  EXPECT_EQ(mainWorld("submissions"), 1);
  // The trusted click lands on the cover: the agent's click is the button's only one.
  json under = run("under");
  EXPECT_EQ(judged(under),
            json({{"status", "clicked"}, {"label", "Under a cover"}, {"transport", "cdp-input+page-agent-fallback"}}));
  EXPECT_EQ(under["observed"].value("click_taken_by", ""), "elsewhere") << under.dump();
  // The page was not reloaded, so the log still starts with the first click. "under" appears once
  // and with false: the trusted click never reached it, the agent's did.
  EXPECT_EQ(mainWorld("events").dump(), R"([["send",true],["under",false]])");

  int64_t send = session().pageScans().withState([&](PageScans::State& s) {
    return s.toolMap.at(toolFor("send")).elementId;
  });
  // exec takes the numeric element id, not the tool name, and runs the snippet with `el` bound to
  // that element. The count stood at 1, so 2 means exactly one more submission.
  json shortcut = session().pageScans().exec(send, "el.click()");
  EXPECT_EQ(shortcut.value("status", ""), "clicked") << shortcut.dump();
  EXPECT_EQ(mainWorld("submissions"), 2) << "the agent's own click submits once";
}

// Runs six ways of clicking against the same button, whose handler opens a confirm. Each must
// return promptly with the dialog attached, the next click must be refused while it is open, and
// the page must work again once it is answered.
TEST_F(ToolExecution, EveryClickPathAnswersTheDialogItOpenedAndNamesIt) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    // Called after the load, so ids, points and nodes are looked up on the page that is about to
    // be clicked.
    std::function<json()> click;
  };
  const Case cases[] = {
      {"a scanned tool", [this] { return run("ask"); }},
      {"a selector", [this] { return session().input().clickBySelector("#ask", std::nullopt); }},
      {"a caption", [this] { return session().input().clickByText("Ask first"); }},
      {"a point",
       [this] {
         // The button's centre in viewport coordinates, rounded because clickAt is given whole
         // numbers: left 10 and width 101 make 60.5, which becomes 61.
         json at = mainWorld("(() => { const r = ask.getBoundingClientRect(); "
                               "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
         return session().input().clickAt(at[0].get<int64_t>(), at[1].get<int64_t>());
       }},
      {"an accessibility node",
       [this] {
         // Role and name are objects with a `value` inside, hence the nested defaults for nodes
         // that lack them. Should several nodes match, the last one is used.
         json tree = tab_->client->send("Accessibility.getFullAXTree");
         std::string node;
         for (const auto& entry : tree["nodes"])
           if (entry.value("role", json::object()).value("value", "") == "button" &&
               entry.value("name", json::object()).value("value", "") == "Ask first")
             node = entry.value("nodeId", "");
         return session().input().actOnAXNode(node, "click", {}, false);
       }},
      {"the agent's own click",
       [this] {
         std::string name = toolFor("ask");
         int64_t id = session().pageScans().withState([&](PageScans::State& s) { return s.toolMap.at(name).elementId; });
         return session().pageScans().exec(id, "el.click()");
       }},
  };
  for (const auto& c : cases) {
    load("/once.html");
    auto started = Clock::now();
    json answer = c.click();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20)) << c.what << ": no reading waited out its time-out";
    EXPECT_EQ(answer.value("status", ""), "clicked") << c.what << ": " << answer.dump();
    EXPECT_EQ(answer["pending_dialog"].value("type", ""), "confirm") << c.what;
    EXPECT_EQ(answer["pending_dialog"].value("message", ""), "Proceed?") << c.what;
    // The wording comes from withOpenedDialog with "click" as the opener; watchingDialogs would
    // put "call" in its place.
    EXPECT_EQ(answer.value("hint", ""),
              "The click opened a native JS confirm (\"Proceed?\"), which holds the page until it is answered. Call "
              "`web { action: \"dialog\", decision: \"accept\" | \"dismiss\", text?: \"...\" }` to answer it.")
        << c.what;

    // Held by the dialog, the next click does nothing and says why.
    json held = session().input().clickBySelector("#send", std::nullopt);
    EXPECT_EQ(held.value("error", ""),
              "A native JS confirm is open and holds the page, so this call did nothing. Call `web { action: "
              "\"dialog\", decision: \"accept\" | \"dismiss\", text?: \"...\" }` to answer it, then retry.")
        << c.what;
    // The dialog has to be answered before the page is read below, because a held page evaluates
    // nothing.
    EXPECT_EQ(session().dialogs().answer(true, std::nullopt).value("ok", false), true) << c.what;
    EXPECT_EQ(mainWorld("answer"), true) << c.what;
    // The refused click on #send was dropped, not queued: it does not go off once the dialog is
    // gone.
    EXPECT_EQ(mainWorld("submissions"), 0) << c.what;
  }
}

// Checks each fill twice, by the tool's answer and by the field's value in the DOM. The page is
// loaded once, so the three "name" cases share a field and run in order: "Zoë Ünal" is replaced by
// "abc", not extended, and the last case leaves it empty.
TEST_F(ToolExecution, FillsAreReadBackAndTriedOnceMore) {
  const std::string hint =
      "synthetic + trusted-focus fallback both failed — element may be programmatically locked or behind a focus "
      "sink. Last resort: `evaluate` with a native setter, e.g. "
      "Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value').set.call(el, value); "
      "el.dispatchEvent(new Event('input', { bubbles: true }))";
  load("/actions.html");
  struct Case {
    const char* what;
    const char* id;
    json arguments;
    // A function of the label, since that is known only after the scan. The case of the locked
    // field ignores it: its answer carries no label.
    std::function<json(const std::string& label)> expected;
    // What the field must hold afterwards, read from the element itself.
    json kept;
  };
  const Case cases[] = {
      {"a field that keeps what was typed", "name", {{"value", "Zoë Ünal"}},
       [](const std::string& label) { return json{{"status", "filled"}, {"label", label}, {"value", "Zoë Ünal"}}; },
       "Zoë Ünal"},
      {"a text without a value is typed", "name", {{"text", "abc"}},
       [](const std::string& label) { return json{{"status", "filled"}, {"label", label}, {"value", "abc"}}; }, "abc"},
      {"a page that cancels trusted keys", "guarded", {{"value", "abc"}},
       [](const std::string& label) {
         return json{{"status", "filled"}, {"value", "abc"}, {"transport", "cdp-input-fallback"}, {"label", label}};
       },
       "abc"},
      {"a field that rejects every write", "locked", {{"value", "abc"}},
       [&](const std::string&) {
         return json{{"status", "value_not_retained"},
                     {"expected", "abc"},
                     {"actual", ""},
                     {"hint", hint},
                     {"fallback_actual", ""}};
       },
       ""},
      {"a number is no value: the agent fills nothing in", "name", {{"value", 42}},
       [](const std::string& label) { return json{{"status", "filled"}, {"label", label}}; }, ""},
  };
  for (const auto& c : cases) {
    std::string name = toolFor(c.id);
    // Taken from the scan, so the expectations hold whatever label the scan gave the field.
    std::string label = session().pageScans().withState([&](PageScans::State& s) { return s.toolMap.at(name).label; });
    EXPECT_EQ(session().pageScans().executeTool(name, c.arguments), c.expected(label)) << c.what;
    EXPECT_EQ(mainWorld("document.getElementById('" + std::string(c.id) + "').value"), c.kept) << c.what;
  }
  EXPECT_EQ(session().pageScans().executeTool("fill_nothing_here", {{"value", "x"}}),
            json({{"error", "Tool not found: fill_nothing_here"}}));
}

// The scripted endpoint: a tool map of its own and the page's answers set per method.
struct ScriptedTools : testing::ScriptedSession {
  // Fills in by hand what a scan would have found: an execution context for the main frame and two
  // tools, each as element id, action and label. No page is involved, so each command that the
  // endpoint receives comes from the code under test.
  ScriptedTools() {
    session->agentWorld().withState([](AgentWorld::State& s) {
      s.isolatedContextIds["main"] = 7;
      s.mainFrameId = "main";
    });
    session->pageScans().withState([](PageScans::State& s) {
      s.toolMap["select_tab_plans"] = {4, "select_tab", "Plans"};
      s.toolMap["fill_email"] = {5, "fill", "Email"};
    });
  }
  // The parameters of each received command with this method, in the order they came in; a command
  // without parameters gives an empty object.
  std::vector<json> sent(const std::string& method) {
    std::vector<json> found;
    for (const auto& c : server.receivedCommands())
      if (c.value("method", "") == method) found.push_back(c.value("params", json::object()));
    return found;
  }
};

// Two rules in one table. Only text under known names is forwarded: of tab 3, value 5, text
// "Annual" and other "x", just the text is left, while an empty string still counts as text. The
// tool's label "Plans" fills in for a missing or empty label but never replaces one the page gave.
TEST(ScriptedToolExecution, OnlyTextArgumentsReachTheAgentAndItsLabelRuleHolds) {
  struct Case {
    const char* what;
    json arguments;
    json answer;  // the page's value
    // The third argument of the call into the page, after the element id and the action.
    json forwarded;
    json result;
  };
  const Case cases[] = {
      {"numbers are dropped", {{"tab", 3}, {"value", 5}, {"text", "Annual"}, {"other", "x"}},
       {{"status", "tab_selected"}, {"label", ""}}, {{"text", "Annual"}},
       {{"status", "tab_selected"}, {"label", "Plans"}}},
      {"texts go on", {{"tab", "Annual"}, {"value", ""}}, {{"status", "tab_selected"}, {"label", "Own"}},
       {{"tab", "Annual"}, {"value", ""}}, {{"status", "tab_selected"}, {"label", "Own"}}},
      {"an error answer keeps its error and gets the label", {}, {{"error", "Element not found"}}, json::object(),
       {{"error", "Element not found"}, {"label", "Plans"}}},
  };
  for (const auto& c : cases) {
    // A new session for each case, so the count of calls below starts from zero.
    ScriptedTools scripted;
    scripted.answer("Runtime.callFunctionOn", {{"result", {{"type", "object"}, {"value", c.answer}}}});
    EXPECT_EQ(scripted.session->pageScans().executeTool("select_tab_plans", c.arguments), c.result) << c.what;
    auto calls = scripted.sent("Runtime.callFunctionOn");
    // Fatal on purpose: the next check indexes calls[0].
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0]["arguments"], json::array({{{"value", 4}}, {{"value", "select_tab"}}, {{"value", c.forwarded}}}))
        << c.what;
    // Choosing a tab is left to the agent; no trusted mouse event may go out for it.
    EXPECT_EQ(scripted.commandsNamed("Input.dispatchMouseEvent"), 0u) << c.what;
  }
}

TEST(ScriptedToolExecution, FailuresInThePageAreReportedAndNothingIsTypedBlind) {
  ScriptedTools scripted;
  // The reply holds a usable object value next to the exception, so the test also shows that the
  // exception wins. The reported text is the exception's description, not the bare "Uncaught".
  json thrown = {{"result", {{"type", "object"}, {"subtype", "error"}, {"value", json::object()}}},
                 {"exceptionDetails",
                  {{"text", "Uncaught"}, {"exception", {{"type", "object"}, {"description", "TypeError: boom"}}}}}};
  // Stays in force until the next answer() for this method, so the fill below meets the same
  // exception.
  scripted.answer("Runtime.callFunctionOn", thrown);
  EXPECT_EQ(scripted.session->pageScans().executeTool("select_tab_plans", json::object()),
            json({{"error", "TypeError: boom"}}));

  // The fill's focus call throws: no key may go to whatever has the focus.
  json filled = scripted.session->pageScans().executeTool("fill_email", {{"value", "a@b.c"}});
  EXPECT_EQ(filled, json({{"error", "TypeError: boom; nothing was typed"}}));
  EXPECT_EQ(scripted.commandsNamed("Input.dispatchKeyEvent"), 0u);

  // A page function that returns nothing still counts as run: the answer is a bare "executed",
  // without the tool's label.
  scripted.answer("Runtime.callFunctionOn", {{"result", {{"type", "undefined"}}}});
  EXPECT_EQ(scripted.session->pageScans().executeTool("select_tab_plans", json::object()),
            json({{"status", "executed"}}));

  size_t before = scripted.server.receivedCommands().size();
  EXPECT_EQ(scripted.session->pageScans().executeTool("missing", json::object()),
            json({{"error", "Tool not found: missing"}}));
  EXPECT_EQ(scripted.server.receivedCommands().size(), before) << "nothing sent for an unknown name";

  // Comes last because the session cannot send anything after it. The tool's name is known, so the
  // error is about the connection, not the lookup.
  scripted.client->disconnect();
  EXPECT_EQ(scripted.session->pageScans().executeTool("select_tab_plans", json::object()),
            json({{"error", "CDP not connected"}}));
}

// Vexa's own browser over its pipe, where a click can open a tab the session follows.
class NewTabClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body.
    json launched = testing::launchAllowingSlowStart(*session);
    ASSERT_EQ(launched.value("status", ""), "launched") << launched.dump();
  }
  // gtest calls this even after SetUp has failed, so terminate() may also meet a browser that did
  // not launch.
  void TearDown() override { session->launcher().terminate(); }

  // Declared first so that the temporary home exists before the session is built and is removed
  // only after the session is gone.
  testing::ScopedTempHome home;
  testing::FixtureHttpServer pages{kFixtures};
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
};

// Four click paths press the same opener, and the session must move to the tab that appears: the
// answer names it, and the session's own target and URL agree.
TEST_F(NewTabClicks, EveryClickPathFollowsTheTabItsClickOpened) {
  // Fetched at the time of use, because the session changes tabs from one case to the next.
  auto client = [&] { return session->withState([](CDPBridge::State& s) { return s.client; }); };
  struct Case {
    const char* what;
    std::function<json()> click;
  };
  const Case cases[] = {
      {"a scanned tool",
       [&] {
         std::string name;
         session->pageScans().withState([&](PageScans::State& s) {
           for (const auto& [tool, entry] : s.toolMap)
             if (entry.label == "Open the child") name = tool;
         });
         return session->pageScans().executeTool(name, json::object());
       }},
      {"an accessibility node",
       [&] {
         json tree = client()->send("Accessibility.getFullAXTree");
         std::string node;
         // Matches by role alone, so it takes the last button in the tree.
         for (const auto& entry : tree["nodes"])
           if (entry.value("role", json::object()).value("value", "") == "button") node = entry.value("nodeId", "");
         return session->input().actOnAXNode(node, "click", {}, false);
       }},
      {"a selector", [&] { return session->input().clickBySelector("#open", std::nullopt); }},
      {"a caption", [&] { return session->input().clickByText("Open the child"); }},
  };
  for (const auto& c : cases) {
    // From the second round on, this navigates the tab adopted in the round before, since that is
    // the one the session follows now.
    json there = session->tabs().navigateAndSummarize(pages.url("/opener.html"));
    ASSERT_EQ(there.value("status", ""), "navigated") << there.dump();
    // The scan has to follow the navigation: it fills the tool map that the first case searches by
    // label.
    json scanned = session->pageScans().pageSummary();
    ASSERT_EQ(scanned.value("status", ""), "scanned") << scanned.dump();
    // Kept from before the click, to prove below that the session has left this tab.
    std::string opener = *session->withState([](CDPBridge::State& s) { return s.currentTargetId; });

    // Used only in the failure message, to tell a tab that never opened from one that was not
    // adopted.
    size_t tabs = session->input().pageTargetIds().size();
    json result = c.click();
    ASSERT_TRUE(result.contains("new_tab_adopted")) << c.what << ": " << result.dump() << " tabs " << tabs << " -> " << session->input().pageTargetIds().size();
    EXPECT_EQ(result["new_tab_adopted"]["url"], pages.url("/child.html")) << c.what << ": " << result.dump();
    // One copy of the whole state, so target and URL are from the same moment.
    auto now = session->withState([](CDPBridge::State& s) { return s; });
    EXPECT_NE(now.currentTargetId, opener) << c.what;
    EXPECT_EQ(now.currentTargetId, result["new_tab_adopted"]["target_id"].get<std::string>()) << c.what;
    EXPECT_EQ(now.pageUrl, pages.url("/child.html")) << c.what;
  }
}

}  // namespace
}  // namespace vexa
