#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "browser/cdp_bridge.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "browser/testing/prepared_tab.h"
#include "browser/testing/scripted_session.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::event;
using testing::ScriptedSession;

json opening(json params) { return event("Page.javascriptDialogOpening", std::move(params)); }

std::optional<json> waitForDialog(CDPBridge& session) {
  for (int i = 0; i < 250; ++i) {
    if (auto dialog = session.dialogs().pending()) return dialog;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(Dialogs, ConfirmAndPromptWaitForTheAgent) {
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  testing::FixtureHttpServer pages;
  pages.addRoute("/d", "text/html", "<title>Dialogs</title>");
  auto tab = testing::prepareNewTab(*browser);
  ASSERT_TRUE(tab) << tab.error();
  ASSERT_TRUE(testing::loadInTab(*tab, pages.url("/d")));
  auto& session = *tab->session;
  auto run = [&](const std::string& script) { return tab->client->send("Runtime.evaluate", json{{"expression", script}, {"returnByValue", true}}); };

  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(run("alert('hello'); 'after'")["result"].value("value", ""), "after")
      << "the alert was accepted without the agent";
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  EXPECT_FALSE(session.dialogs().pending());
  EXPECT_EQ(session.dialogs().answer(true, std::nullopt), json({{"ok", false}, {"reason", "no_dialog"}}));

  run("setTimeout(() => { window.answer = confirm('Sure?'); }, 0)");
  auto confirm = waitForDialog(session);
  ASSERT_TRUE(confirm);
  EXPECT_EQ((*confirm)["type"], "confirm");
  EXPECT_EQ((*confirm)["message"], "Sure?");
  EXPECT_EQ((*confirm)["default_prompt"], "");
  EXPECT_EQ((*confirm)["url"], pages.url("/d"));
  EXPECT_TRUE(std::regex_match((*confirm)["opened_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(session.pageScans().pageSummary()["pending_dialog"], *confirm)
      << "the summary does not scan a blocked page";
  EXPECT_EQ(session.dialogs().answer(false, std::nullopt),
            json({{"ok", true}, {"accepted", false}, {"prompt_text", nullptr}, {"dialog", *confirm}}));
  EXPECT_FALSE(session.dialogs().pending());
  EXPECT_EQ(run("window.answer")["result"]["value"], false);

  run("setTimeout(() => { window.answer = prompt('Name?', 'nobody'); }, 0)");
  auto prompt = waitForDialog(session);
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["default_prompt"], "nobody");
  json answered = session.dialogs().answer(true, "Ada");
  EXPECT_EQ(answered["prompt_text"], "Ada") << answered;
  EXPECT_EQ(run("window.answer")["result"]["value"], "Ada");
}

TEST(Dialogs, ALeavePageQuestionIsAnsweredSoTheNavigationGoesOn) {
  auto browser = testing::HeadlessChromium::start();
  ASSERT_TRUE(browser) << browser.error();
  testing::FixtureHttpServer pages;
  pages.addRoute("/stay", "text/html",
                 "<title>Stay</title><body style='height:500px'><script>"
                 "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                 "</script>");
  pages.addRoute("/next", "text/html", "<title>Next</title>");
  auto tab = testing::prepareNewTab(*browser);
  ASSERT_TRUE(tab) << tab.error();
  std::vector<std::string> seen;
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
  EXPECT_EQ(seen, std::vector<std::string>{"beforeunload"});
  EXPECT_FALSE(tab->session->dialogs().pending());
}

TEST(Dialogs, TheAutomaticAnswerNeverHoldsUpTheConnection) {
  ScriptedSession scripted;
  scripted.answer("Page.handleJavaScriptDialog", nullptr);  // never answered
  scripted.emit({opening(json::object())});
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(scripted.client->send("Page.getFrameTree"), json::object());
  scripted.emit({event("Page.lifecycleEvent", {{"name", "load"}})});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  EXPECT_EQ(scripted.session->agentWorld().mainFrameEvents().lifecycleEvent, "load");
  for (int i = 0; i < 100 && scripted.commandsNamed("Page.handleJavaScriptDialog") == 0; ++i)
    std::this_thread::sleep_for(10ms);
  for (const auto& command : scripted.server.receivedCommands())
    if (command["method"] == "Page.handleJavaScriptDialog") {
      EXPECT_EQ(command["params"], json({{"accept", true}})) << "an opening without a type is an alert";
    }
  EXPECT_EQ(scripted.commandsNamed("Page.handleJavaScriptDialog"), 1u);
  EXPECT_FALSE(scripted.session->dialogs().pending());
}

TEST(Dialogs, HandleDialogAnswersEveryCase) {
  json confirm = opening({{"type", "prompt"}, {"message", "Name?"}, {"url", "http://p/"}});
  struct Case {
    const char* name;
    bool connected;
    bool pending;
    std::optional<json> failure;  // the protocol error of the answer
    bool accept;
    std::optional<std::string> promptText;
    json sentParams;  // null when nothing is sent
    std::function<void(const json& result, const json& dialog)> check;
  } cases[] = {
      {"no connection", false, true, std::nullopt, true, std::nullopt, nullptr,
       [](const json& r, const json&) { EXPECT_EQ(r, json({{"error", "CDP not connected"}})); }},
      {"no pending dialog", true, false, std::nullopt, true, std::nullopt, nullptr,
       [](const json& r, const json&) { EXPECT_EQ(r, json({{"ok", false}, {"reason", "no_dialog"}})); }},
      {"the command failed", true, true, json{{"message", "No dialog is showing"}}, true, std::nullopt,
       {{"accept", true}},
       [](const json& r, const json&) {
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
    auto dialog = scripted.session->dialogs().pending().value_or(json());
    if (c.pending) {
      EXPECT_EQ(dialog["default_prompt"], "");
    }
    if (!c.connected) scripted.client->disconnect();
    size_t before = scripted.commandsNamed("Page.handleJavaScriptDialog");
    c.check(scripted.session->dialogs().answer(c.accept, c.promptText), dialog);
    auto commands = scripted.server.receivedCommands();
    if (c.sentParams.is_null()) {
      EXPECT_EQ(scripted.commandsNamed("Page.handleJavaScriptDialog"), before);
    } else {
      EXPECT_EQ(commands.back()["params"], c.sentParams);
      EXPECT_EQ(scripted.session->dialogs().pending().has_value(), c.failure.has_value())
          << "a failed answer keeps the dialog for another try";
    }
  }

  // The page asks again as soon as it has its answer, before the reply is in.
  ScriptedSession askedAgain;
  askedAgain.emit({confirm});
  askedAgain.server.setHandler([](testing::FakeDevToolsServer::Peer& peer, const json& command) {
    if (command.value("method", "") == "Page.handleJavaScriptDialog") {
      peer.sendText(event("Page.javascriptDialogClosed", {{"result", true}}).dump());
      peer.sendText(opening({{"type", "confirm"}, {"message", "Really?"}}).dump());
    }
    peer.reply(command["id"], json::object());
  });
  EXPECT_EQ(askedAgain.session->dialogs().answer(true, std::nullopt).value("ok", false), true);
  auto next = askedAgain.session->dialogs().pending();
  ASSERT_TRUE(next) << "the next question is not lost";
  EXPECT_EQ((*next)["message"], "Really?");

  ScriptedSession closedByUser;
  closedByUser.emit({confirm, event("Page.javascriptDialogClosed", {{"result", true}})});
  EXPECT_EQ(closedByUser.session->dialogs().answer(true, std::nullopt), json({{"ok", false}, {"reason", "no_dialog"}}));
}

}  // namespace
}  // namespace vexa
