/*
 * Drives the session's handling of JavaScript dialogs against a real headless Chromium and against
 * a scripted DevTools endpoint. An opening event is either answered automatically (alert,
 * beforeunload) or becomes the pending dialog, which stays until answer() succeeds with
 * Page.handleJavaScriptDialog or a closed event arrives. The tab tests add a second connection per
 * tab, the watch, through which a dialog is still heard and answered after the session has moved
 * on. In the browser tests dialogs open from a timer, so those poll before they assert; the
 * scripted tests mostly read the state straight after an emit.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

#include "base/test_support.h"
#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scripted_session.h"
#include "browser/testing/slow_start.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::event;
using testing::ScriptedSession;

// The params may leave fields out; the tests use that to check defaults, such as a missing type or
// default prompt.
json opening(json params) { return event("Page.javascriptDialogOpening", std::move(params)); }

// Polls up to 250 times at 20 ms, about 5 s, because the page opens its dialog from a timer after
// the call that armed it has returned. Gives nullopt when the time runs out, so callers must check
// before dereferencing.
std::optional<json> waitForDialog(CDPBridge& session) {
  for (int i = 0; i < 250; ++i) {
    if (auto dialog = session.dialogs().pending()) return dialog;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Takes one page through alert, confirm and prompt in turn, with window.answer holding what the
// page got back. Each dialog has to be answered before the next script is sent, since an open
// dialog blocks the page's script.
TEST(Dialogs, ConfirmAndPromptWaitForTheAgent) {
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  testing::FixtureHttpServer pages;
  pages.addRoute("/d", "text/html", "<title>Dialogs</title>");
  auto tab = testing::prepareNewTab(*browser);
  ASSERT_TRUE(tab) << tab.error();
  ASSERT_TRUE(testing::loadInTab(*tab, pages.url("/d")));
  auto& session = *tab->session;
  // Returns the whole Runtime.evaluate reply; the script's own value sits under result.value.
  auto run = [&](const std::string& script) { return tab->client->send("Runtime.evaluate", json{{"expression", script}, {"returnByValue", true}}); };

  // The script yields 'after' only once alert() has returned, so the value proves that the alert
  // was accepted while this call was still waiting.
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(run("alert('hello'); 'after'")["result"].value("value", ""), "after")
      << "the alert was accepted without the agent";
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  EXPECT_FALSE(session.dialogs().pending());
  // With nothing pending, answer() returns a reason and no error, so an answered alert must leave
  // nothing behind.
  EXPECT_EQ(session.dialogs().answer(true, std::nullopt), json({{"ok", false}, {"reason", "no_dialog"}}));

  // The timer lets this evaluate call return first. A direct confirm() would keep run() waiting
  // for a reply that comes only after the answer.
  run("setTimeout(() => { window.answer = confirm('Sure?'); }, 0)");
  auto confirm = waitForDialog(session);
  ASSERT_TRUE(confirm);
  EXPECT_EQ((*confirm)["type"], "confirm");
  EXPECT_EQ((*confirm)["message"], "Sure?");
  EXPECT_EQ((*confirm)["default_prompt"], "");
  EXPECT_EQ((*confirm)["url"], pages.url("/d"));
  // regex_match needs the whole string to fit, so fractions of a second or an offset other than Z
  // would fail.
  EXPECT_TRUE(std::regex_match((*confirm)["opened_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(session.pageScans().pageSummary()["pending_dialog"], *confirm)
      << "the summary does not scan a blocked page";
  // The reply echoes the dialog it answered, and prompt_text is null, not an empty string, when no
  // text was passed.
  EXPECT_EQ(session.dialogs().answer(false, std::nullopt),
            json({{"ok", true}, {"accepted", false}, {"prompt_text", nullptr}, {"dialog", *confirm}}));
  EXPECT_FALSE(session.dialogs().pending());
  // This also shows that the page runs script again, as the evaluate could not finish while the
  // confirm was open.
  EXPECT_EQ(run("window.answer")["result"]["value"], false);

  run("setTimeout(() => { window.answer = prompt('Name?', 'nobody'); }, 0)");
  auto prompt = waitForDialog(session);
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["default_prompt"], "nobody");
  // The passed text replaces the page's default: window.answer becomes 'Ada', not 'nobody'.
  json answered = session.dialogs().answer(true, "Ada");
  EXPECT_EQ(answered["prompt_text"], "Ada") << answered;
  EXPECT_EQ(run("window.answer")["result"]["value"], "Ada");
}

// The first page objects to being left, so the load of /next can finish only if the leave-page
// question is answered without the agent. The listener records the dialog types, which proves that
// the question was really asked and not just skipped.
TEST(Dialogs, ALeavePageQuestionIsAnsweredSoTheNavigationGoesOn) {
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  testing::FixtureHttpServer pages;
  // The body's height gives the click at (10, 10) something to land on.
  pages.addRoute("/stay", "text/html",
                 "<title>Stay</title><body style='height:500px'><script>"
                 "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                 "</script>");
  pages.addRoute("/next", "text/html", "<title>Next</title>");
  auto tab = testing::prepareNewTab(*browser);
  ASSERT_TRUE(tab) << tab.error();
  std::vector<std::string> seen;
  // The callback may run on another thread than the test's, so the list is written and read under
  // this lock.
  std::mutex seenLock;
  tab->client->on("Page.javascriptDialogOpening", [&](const json& params) {
    std::lock_guard guard(seenLock);
    seen.push_back(params.value("type", ""));
  });
  ASSERT_TRUE(testing::loadInTab(*tab, pages.url("/stay")));
  // Chromium asks before leaving only a page the user has touched.
  for (const char* type : {"mousePressed", "mouseReleased"})
    tab->client->send("Input.dispatchMouseEvent",
                      json{{"type", type}, {"x", 10}, {"y", 10}, {"button", "left"}, {"clickCount", 1}});
  ASSERT_TRUE(testing::loadInTab(*tab, pages.url("/next")));
  std::lock_guard guard(seenLock);
  // Exactly one entry: the question came once, and neither load raised another dialog.
  EXPECT_EQ(seen, std::vector<std::string>{"beforeunload"});
  EXPECT_FALSE(tab->session->dialogs().pending());
}

// Leaves the automatic accept without a reply and checks that other commands and events still pass
// on the same connection. A handler that waited for that reply would hold up everything behind it.
TEST(Dialogs, TheAutomaticAnswerNeverHoldsUpTheConnection) {
  ScriptedSession scripted;
  scripted.answer("Page.handleJavaScriptDialog", nullptr);  // never answered
  scripted.emit({opening(json::object())});
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(scripted.client->send("Page.getFrameTree"), json::object());
  // An event that follows the unanswered accept has to be processed too; the lifecycle name
  // checked below comes from it.
  scripted.emit({event("Page.lifecycleEvent", {{"name", "load"}})});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  EXPECT_EQ(scripted.session->agentWorld().mainFrameEvents().lifecycleEvent, "load");
  // The accept may reach the server later than the calls above, so this polls up to 100 times at
  // 10 ms, about 1 s.
  for (int i = 0; i < 100 && scripted.commandsNamed("Page.handleJavaScriptDialog") == 0; ++i)
    std::this_thread::sleep_for(10ms);
  for (const auto& command : scripted.server.receivedCommands())
    if (command["method"] == "Page.handleJavaScriptDialog") {
      // Only the decision is sent: with no text to pass, promptText is left out altogether.
      EXPECT_EQ(command["params"], json({{"accept", true}})) << "an opening without a type is an alert";
    }
  // Exactly one: an accept without a reply is not sent again while the test waits.
  EXPECT_EQ(scripted.commandsNamed("Page.handleJavaScriptDialog"), 1u);
  EXPECT_FALSE(scripted.session->dialogs().pending());
}

// Each row runs answer() on a fresh ScriptedSession and checks the returned object, the params
// sent and whether the dialog stays pending. Two sequences follow the table: a page that asks
// again before the reply, and a dialog that closes before any answer.
TEST(Dialogs, HandleDialogAnswersEveryCase) {
  // Its type is prompt, despite the variable's name. It carries no default prompt, which the loop
  // expects to read back as an empty string.
  json confirm = opening({{"type", "prompt"}, {"message", "Name?"}, {"url", "http://p/"}});
  struct Case {
    const char* name;
    bool connected;
    bool pending;
    std::optional<json> failure;  // the protocol error of the answer
    bool accept;
    std::optional<std::string> promptText;
    json sentParams;  // null when nothing is sent
    // Gets the stored dialog as well, because a successful answer echoes it.
    std::function<void(const json& result, const json& dialog)> check;
  } cases[] = {
      {"no connection", false, true, std::nullopt, true, std::nullopt, nullptr,
       [](const json& r, const json&) { EXPECT_EQ(r, json({{"error", "CDP not connected"}})); }},
      {"no pending dialog", true, false, std::nullopt, true, std::nullopt, nullptr,
       [](const json& r, const json&) { EXPECT_EQ(r, json({{"ok", false}, {"reason", "no_dialog"}})); }},
      {"the command failed", true, true, json{{"message", "No dialog is showing"}}, true, std::nullopt,
       {{"accept", true}},
       [](const json& r, const json&) {
         // The text after the colon is the message of the protocol error that the server was
         // scripted to return.
         EXPECT_EQ(r, json({{"error", "handleJavaScriptDialog failed: No dialog is showing"}}));
       }},
      {"accepted with a text", true, true, std::nullopt, true, "Ada", {{"accept", true}, {"promptText", "Ada"}},
       [](const json& r, const json& d) {
         EXPECT_EQ(r, json({{"ok", true}, {"accepted", true}, {"prompt_text", "Ada"}, {"dialog", d}}));
       }},
      {"dismissed with a text still sends it", true, true, std::nullopt, false, "Ada",
       {{"accept", false}, {"promptText", "Ada"}},
       [](const json& r, const json& d) {
         EXPECT_EQ(r, json({{"ok", true}, {"accepted", false}, {"prompt_text", "Ada"}, {"dialog", d}}));
       }},
      {"without a text", true, true, std::nullopt, true, std::nullopt, {{"accept", true}},
       [](const json& r, const json& d) {
         EXPECT_EQ(r, json({{"ok", true}, {"accepted", true}, {"prompt_text", nullptr}, {"dialog", d}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession scripted;
    if (c.failure) scripted.answer("Page.handleJavaScriptDialog", json{{"error", *c.failure}});
    if (c.pending) scripted.emit({confirm});
    // Read before the disconnect and the answer, since a successful answer clears the pending
    // dialog. With none pending it is a json null.
    auto dialog = scripted.session->dialogs().pending().value_or(json());
    if (c.pending) {
      EXPECT_EQ(dialog["default_prompt"], "");
    }
    if (!c.connected) scripted.client->disconnect();
    // Counted right before answer(), so the rows that send nothing are judged by what that call
    // adds.
    size_t before = scripted.commandsNamed("Page.handleJavaScriptDialog");
    c.check(scripted.session->dialogs().answer(c.accept, c.promptText), dialog);
    auto commands = scripted.server.receivedCommands();
    if (c.sentParams.is_null()) {
      EXPECT_EQ(scripted.commandsNamed("Page.handleJavaScriptDialog"), before);
    } else {
      // Relies on answer() sending no further command after its own, so that its command is the
      // last one received.
      EXPECT_EQ(commands.back()["params"], c.sentParams);
      EXPECT_EQ(scripted.session->dialogs().pending().has_value(), c.failure.has_value())
          << "a failed answer keeps the dialog for another try";
    }
  }

  // The page asks again as soon as it has its answer, before the reply is in.
  ScriptedSession askedAgain;
  askedAgain.emit({confirm});
  // The server sends the closed event, then the new opening, and only then the reply, so "Really?"
  // is already stored when answer() gets its result. Clearing whatever is pending at that moment
  // would drop the new question, so the answer may remove only the dialog it was meant for.
  askedAgain.server.setHandler([](testing::FakeDevToolsServer::Peer& peer, const json& command) {
    if (command.value("method", "") == "Page.handleJavaScriptDialog") {
      peer.sendText(event("Page.javascriptDialogClosed", {{"result", true}}).dump());
      peer.sendText(opening({{"type", "confirm"}, {"message", "Really?"}}).dump());
    }
    // Other commands get an empty reply too, so none of them is left waiting.
    peer.reply(command["id"], json::object());
  });
  EXPECT_EQ(askedAgain.session->dialogs().answer(true, std::nullopt).value("ok", false), true);
  auto next = askedAgain.session->dialogs().pending();
  ASSERT_TRUE(next) << "the next question is not lost";
  EXPECT_EQ((*next)["message"], "Really?");

  ScriptedSession closedByUser;
  // Both events arrive before answer() is called: the closed event alone clears the dialog, so
  // there is nothing left to answer.
  closedByUser.emit({confirm, event("Page.javascriptDialogClosed", {{"result", true}})});
  EXPECT_EQ(closedByUser.session->dialogs().answer(true, std::nullopt), json({{"ok", false}, {"reason", "no_dialog"}}));
}

// Two tabs of one session on the scripted endpoint, each with the session's
// own connection and its watch: "A", the tab a popup left behind, and "B".
TEST(DialogsByTab, EachTabKeepsItsDialogHeardOnceAndAnsweredOnAConnectionOfItsOwn) {
  // The steps below share state and depend on their order: the current tab, the connections still
  // open and the dialogs not yet answered carry over from one step to the next.
  ScriptedSession scripted;
  auto& session = *scripted.session;
  auto& dialogs = session.dialogs();
  int connections = 0;
  // Opens a new client on the same scripted endpoint and counts it, whether the test or the
  // dialogs object asked for it.
  auto connect = [&]() -> Result<std::shared_ptr<CDPClient>> {
    ++connections;
    auto client = std::make_shared<CDPClient>();
    if (!client->connect(scripted.server.webSocketURL())) return Error{"no connection"};
    return client;
  };
  // The main connection of each tab, as opposed to the watch that dialogs opens through connect.
  // Keeping them apart lets a step choose which of the two hears an event.
  std::map<std::string, std::shared_ptr<CDPClient>> own;
  for (const char* tab : {"A", "B"}) {
    own[tab] = *connect();
    // Ties the client to a tab id, which becomes the target_id of the dialogs heard on it.
    dialogs.attach(own[tab], tab);
    dialogs.watch(tab, connect);
  }
  // Two tabs with one own connection and one watch each make 2 × 2 = 4, so this repeated call must
  // open none.
  dialogs.watch("A", connect);
  EXPECT_EQ(connections, 4) << "a tab that has its watch gets no second one";
  // Takes the watch's pointer out of the state for use afterwards. at() throws if the tab has no
  // watch.
  auto watchOf = [&](const std::string& tab) {
    return dialogs.withState([&](JavaScriptDialogs::State& s) { return s.watches.at(tab); });
  };
  // The server plays the events on the connection that sent this command, so the caller picks the
  // listener.
  auto emit = [](const std::shared_ptr<CDPClient>& on, const std::vector<json>& events) {
    on->send("Test.emit", json{{"events", events}});
  };
  // Changes the session's client and target id in one step. Which dialog pending() reports depends
  // on the tab that is current.
  auto moveTo = [&](const std::string& tab) {
    session.withState([&](CDPBridge::State& s) {
      s.client = own[tab];
      s.currentTargetId = tab;
    });
  };
  auto answered = [&] { return scripted.commandsNamed("Page.handleJavaScriptDialog"); };

  moveTo("A");
  uint64_t shown = session.pageActivity().dialogsOpened;
  json confirm = opening({{"type", "confirm"}, {"message", "Opened?"}, {"url", "http://a.test/"}});
  // A browser tells every listening client of a target about a dialog, so the same event goes to
  // both of the tab's connections.
  emit(own["A"], {confirm});
  emit(watchOf("A"), {confirm});
  auto dialog = dialogs.pending();
  ASSERT_TRUE(dialog);
  EXPECT_EQ((*dialog)["target_id"], "A");
  EXPECT_EQ(dialogs.withState([](JavaScriptDialogs::State& s) { return s.openDialogs.size(); }), 1u)
      << "heard on both connections, it is one dialog";
  EXPECT_EQ(session.pageActivity().dialogsOpened, shown + 1) << "only the session's own connection counts";

  // The session moves to the popup and lets the opener's connection go.
  moveTo("B");
  // From here tab A is reachable only through its watch, and its dialog has to outlive the
  // connection it was first heard on.
  own["A"]->disconnect();
  EXPECT_FALSE(dialogs.pending()) << "the popup is not held";
  EXPECT_EQ(dialogs.pendingInOtherTab(), dialog);
  // The callable touches no tab, so the two dialog fields can only come from the wrapper, which
  // leaves the call's own status intact.
  EXPECT_EQ(session.input().watchingDialogs([] { return json{{"status", "typed"}}; }),
            json({{"status", "typed"},
                  {"pending_dialog", *dialog},
                  {"hint",
                   "A native JS confirm (\"Opened?\") is open in another tab of this session (http://a.test/); it "
                   "holds that tab, not this one, until it is answered. Call `web { action: \"dialog\", decision: "
                   "\"accept\" | \"dismiss\", text?: \"...\" }` to answer it in that tab."}}))
      << "the call is not refused, and names the dialog";

  // A popup whose page can script its opener's shares the opener's event loop, which the dialog holds.
  own["C"] = *connect();
  dialogs.attach(own["C"], "C");
  // Once related, A's dialog counts as C's as well: pending() returns it although C has opened
  // none.
  dialogs.relate("C", "A");
  moveTo("C");
  EXPECT_EQ(dialogs.pending(), dialog);
  EXPECT_TRUE(dialogs.holdsTab("C"));
  EXPECT_EQ(session.input().heldByDialog().value_or(json()).value("pending_dialog", json()), *dialog)
      << "a call on the popup is refused at once, naming the dialog";
  // B is not related to A, so after this move A's dialog is again one in another tab.
  moveTo("B");

  // The current tab's dialog comes first, though the other tab's opened before it.
  json second = opening({{"type", "prompt"}, {"message", "Name?"}, {"url", "http://b.test/"}});
  emit(own["B"], {second});
  emit(watchOf("B"), {second});
  EXPECT_EQ(dialogs.answer(true, "Ada")["dialog"]["target_id"], "B");
  // With B's dialog answered, the same call falls through to the one still open in A; a third call
  // finds nothing.
  json first = dialogs.answer(false, std::nullopt);
  EXPECT_EQ(first, json({{"ok", true}, {"accepted", false}, {"prompt_text", nullptr}, {"dialog", *dialog}}))
      << "answered on the opener's watch, its own connection gone";
  EXPECT_EQ(dialogs.answer(true, std::nullopt), json({{"ok", false}, {"reason", "no_dialog"}}));

  // The slower connection's word that a dialog closed closes nothing that opened since.
  json again = opening({{"type", "confirm"}, {"message", "Again?"}});
  json closed = event("Page.javascriptDialogClosed", {{"result", true}});
  emit(own["B"], {confirm});
  emit(watchOf("B"), {confirm});
  // The session's connection reports the close and the new question before the watch has reported
  // either. The watch's later closed event belongs to the first dialog, so "Again?" must survive
  // it, and the watch's own opening of "Again?" must not add a second entry.
  emit(own["B"], {closed, again});
  emit(watchOf("B"), {closed, again});
  auto next = dialogs.pending();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["message"], "Again?");
  EXPECT_EQ(dialogs.answer(true, std::nullopt)["dialog"], *next);
  EXPECT_FALSE(dialogs.pending());

  // An alert in a tab the session left is accepted through its watch.
  size_t before = answered();
  // Only the watch hears this one, as A's own connection is gone, so the one extra command counted
  // below is the watch's accept.
  emit(watchOf("A"), {opening({{"type", "alert"}, {"message", "Saved"}})});
  for (int i = 0; i < 100 && answered() == before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(answered(), before + 1);

  // A tab that closed under the session, or that the session dropped, is named no more.
  emit(watchOf("A"), {confirm});
  ASSERT_TRUE(dialogs.pendingInOtherTab());
  auto watch = watchOf("A");
  watch->disconnect();
  EXPECT_FALSE(dialogs.pendingInOtherTab()) << "nothing is left to answer it on";
  emit(watchOf("B"), {confirm});
  // Dropping a tab has to remove both its pending dialog and its watch; the two checks below cover
  // one each.
  dialogs.dropTab("B");
  EXPECT_FALSE(dialogs.pending());
  EXPECT_FALSE(dialogs.withState([](JavaScriptDialogs::State& s) { return s.watches.contains("B"); }));
}

// Vexa's own browser over its pipe: a click opens a popup, which the session
// takes, and only then does the tab it left behind ask.
TEST(DialogsAcrossTabs, AConfirmInTheTabAPopupLeftBehindIsNamedAndAnsweredThere) {
  // Declared first and so destroyed last, after stop has ended the browser.
  testing::ScopedTempHome home;
  testing::FixtureHttpServer pages;
  pages.addRoute("/report", "text/html",
                 "<title>Report</title><button onclick=\"window.open('/child.html')\">Report issue</button>");
  pages.addRoute("/child.html", "text/html", "<title>Child</title>");
  auto session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  // Ends the browser on every way out, including a failed ASSERT, which returns from the test
  // early. It is declared after the session it refers to, so it runs while that still exists.
  struct Stop {
    CDPBridge& session;
    ~Stop() { session.launcher().terminate(); }
  } stop{*session};
  json launched = testing::launchAllowingSlowStart(*session, pages.url("/report"));
  ASSERT_EQ(launched.value("status", ""), "navigated") << launched.dump();
  std::string opener = launched["target_id"];
  // The click makes the page call window.open, and new_tab_adopted in the result shows that the
  // session has moved to the popup.
  json clicked = session->input().watchingDialogs([&] { return session->input().clickBySelector("button", std::nullopt); });
  ASSERT_TRUE(clicked.contains("new_tab_adopted")) << clicked.dump();

  // In the opener's page's own world, over a connection of the test's own that asks nothing else.
  auto inOpener = [&](const std::string& expression) {
    // Connects anew for each call, because the session's own client now serves the popup. A failed
    // connection returns its error as json, which then fails the caller's comparison.
    auto connected = session->launcher().connectToTarget(opener);
    if (!connected) return json(connected.error());
    json value = (*connected)->send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}},
                                    std::chrono::seconds(10))["result"]
                     .value("value", json());
    (*connected)->disconnect();
    return value;
  };
  // Arms a confirm in the opener and polls up to 500 times at 20 ms, about 10 s, until the session
  // reports it as another tab's dialog. The session must be on the popup when this is called, as
  // it is both times.
  auto ask = [&] {
    inOpener("setTimeout(() => { window.answer = confirm('Opened?'); }, 0)");
    for (int i = 0; i < 500 && !session->dialogs().pendingInOtherTab(); ++i) std::this_thread::sleep_for(20ms);
    return session->dialogs().pendingInOtherTab();
  };
  auto dialog = ask();
  ASSERT_TRUE(dialog) << "the opener's watch heard it";
  EXPECT_EQ((*dialog)["target_id"], opener);
  EXPECT_EQ((*dialog)["message"], "Opened?");
  // The popup can script its opener, so it runs in the opener's event loop, which the dialog holds.
  EXPECT_EQ(session->dialogs().pending(), dialog);
  // The confirm stays open during the key press, so the time limit fails if the call waits for the
  // held event loop.
  auto asked = std::chrono::steady_clock::now();
  json pressed = session->input().watchingDialogs([&] { return session->input().pressKey("Tab", false); });
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_EQ(pressed["pending_dialog"], *dialog) << "the call on the popup is refused, naming the dialog";
  EXPECT_TRUE(pressed.contains("error")) << pressed.dump();

  // The session is still on the popup, yet the answer has to reach the opener's dialog.
  json answer = session->tabs().handleDialog(true, std::nullopt);
  EXPECT_EQ(answer, json({{"ok", true}, {"accepted", true}, {"prompt_text", nullptr}, {"dialog", *dialog}}));
  // The opener could not evaluate this with its confirm still open, so the value also shows that
  // its script runs again.
  EXPECT_EQ(inOpener("window.answer"), true) << "the opener's page got the answer";
  EXPECT_FALSE(session->input().watchingDialogs([] { return json::object(); }).contains("pending_dialog"));

  // The test's connection answers no dialogs, so 'after' can come back only if the session
  // accepted the alert.
  EXPECT_EQ(inOpener("alert('Saved'); 'after'"), "after") << "its watch accepts an alert in the tab left behind";

  // Back on the tab while its dialog holds it: the move waits for nothing the tab cannot answer.
  dialog = ask();
  ASSERT_TRUE(dialog);
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(session->tabs().switchTarget(opener).value("status", ""), "switched");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_EQ(session->input().watchingDialogs([&] { return session->input().pressKey("Tab", false); })["pending_dialog"],
            *dialog)
      << "held, the tab refuses the call and names its dialog";
  EXPECT_EQ(session->tabs().handleDialog(false, std::nullopt).value("ok", false), true);
  // The scan has to follow the answer, because a page held by a dialog is summarised without being
  // scanned.
  EXPECT_EQ(session->pageScans().pageSummary().value("status", ""), "scanned") << "the tab works once it is answered";

  std::string popup = clicked["new_tab_adopted"]["target_id"];
  // The popup is no longer the current tab here, so its watch must go even when a tab is closed
  // from elsewhere.
  EXPECT_EQ(session->tabs().closeTab(popup, std::nullopt).value("status", ""), "closed");
  EXPECT_FALSE(session->dialogs().withState([&](JavaScriptDialogs::State& s) { return s.watches.contains(popup); }))
      << "the watch ends with its tab";
}

}  // namespace
}  // namespace vexa
