/*
 * Checks ScriptInjector's static calls against fakes of the scripted browser and the workspace. A
 * test sets the answer the fake browser gives, makes a call, and compares both the JSON that comes
 * back and what the fakes recorded: runs, time limits, address patterns and activated apps. The
 * table tests build a new fixture for each row, so no run or activation carries over from one row
 * to the next.
 */
#include "web/script_injector.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_scripted_browser.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using platform::ScriptedBrowserKind;
using platform::ScriptFailure;
using Kind = ScriptFailure::Kind;
using Answer = Expected<std::string, ScriptFailure>;

// The scopes are declared after the fakes because their initialisers use them; on destruction the
// order is reversed, so the scopes end before the fixture lets go of the fakes.
struct InjectorFixture {
  std::shared_ptr<platform::fake::FakeScriptedBrowser> browser = std::make_shared<platform::fake::FakeScriptedBrowser>();
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  platform::ScopedBackend<platform::ScriptedBrowser> installedBrowser{browser};
  platform::ScopedBackend<platform::Workspace> installedWorkspace{workspace};

  // Registers the app before naming it as frontmost, because setFrontmost takes a pid alone and
  // the bundle id is what tells Chrome from another app.
  void frontmost(pid_t pid, const std::string& bundleId) {
    workspace->addRunning({pid, bundleId, bundleId, platform::ActivationPolicy::regular, {}});
    workspace->setFrontmost(pid);
  }
};

// Each row feeds one answer to a Safari and a Chrome run and expects the same kind of result from
// both, worded for the browser. An object passes through; other text becomes "result" beside its
// "raw" form, so 42 gives {"result": 42, "raw": "42"}; a failure becomes a single "error".
TEST(ScriptInjector, TurnsEveryAnswerIntoOneResultShape) {
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> pattern;
    json safari;
    json chrome;
  };
  // A script error is read for its meaning before it is worded: code 8 with a message naming the
  // Apple Events setting gives the same text as scriptingRefused, while code -600 gives launch
  // advice with the code at the end. Only the unavailable row needs different advice for each
  // browser.
  const Case cases[] = {
      {"an object as it is", std::string(R"({"a":1})"), {}, {{"a", 1}}, {{"a", 1}}},
      {"a number with its text", std::string("42"), {}, {{"result", 42}, {"raw", "42"}}, {{"result", 42}, {"raw", "42"}}},
      {"an array", std::string("[1,2]"), {}, {{"result", {1, 2}}, {"raw", "[1,2]"}}, {{"result", {1, 2}}, {"raw", "[1,2]"}}},
      {"plain text", std::string("hello there"), {},
       {{"result", "hello there"}, {"raw", "hello there"}}, {{"result", "hello there"}, {"raw", "hello there"}}},
      {"no value", ScriptFailure{Kind::noResult, "", {}}, {},
       {{"error", "no result from Safari"}}, {{"error", "no result from Chrome"}}},
      {"time-out", ScriptFailure{Kind::timedOut, "", {}}, {},
       {{"error", "Safari: AppleScript timed out after 20s — browser may be unresponsive"}},
       {{"error", "Chrome: AppleScript timed out after 20s — browser may be unresponsive"}}},
      {"scripting refused", ScriptFailure{Kind::scriptingRefused, "", {}}, {},
       {{"error", "Safari: Enable 'Allow JavaScript from Apple Events' in Developer Settings."}},
       {{"error", "Chrome: Enable 'Allow JavaScript from Apple Events' in Developer Settings."}}},
      {"refusal told in an error's message",
       ScriptFailure{Kind::scriptError, "You must enable 'Allow JavaScript from Apple Events' first", 8}, {},
       {{"error", "Safari: Enable 'Allow JavaScript from Apple Events' in Developer Settings."}},
       {{"error", "Chrome: Enable 'Allow JavaScript from Apple Events' in Developer Settings."}}},
      {"advice from the error table", ScriptFailure{Kind::scriptError, "not running", -600}, {},
       {{"error", "Safari: Safari is not running. Launch it first. (code -600)"}},
       {{"error", "Chrome: Chrome is not running. Launch it first. (code -600)"}}},
      {"no window", ScriptFailure{Kind::noWindow, "", {}}, {},
       {{"error", "no Safari windows"}}, {{"error", "no Chrome windows"}}},
      {"no tab for the pattern", ScriptFailure{Kind::noMatchingTab, "", {}}, std::string("mail.example"),
       {{"error", "no Safari tab matching 'mail.example'"}}, {{"error", "no Chrome tab matching 'mail.example'"}}},
      {"nothing to script on this system", ScriptFailure{Kind::unavailable, "", {}}, {},
       {{"error", "Safari is not available on Linux — use browser \"chrome\""}},
       {{"error", "The user's own Chrome cannot be scripted on Linux — use the automation Chrome: web { action: "
                  "\"start\", browser: \"chrome\" }"}}},
  };
  for (const auto& c : cases) {
    InjectorFixture f;
    f.browser->answerWith([&](const auto&) { return c.answer; });
    EXPECT_EQ(ScriptInjector::runSafariScript("x", c.pattern), c.safari) << c.name;
    EXPECT_EQ(ScriptInjector::runChromeScript("x", c.pattern), c.chrome) << c.name;
    // Both runs are checked here: the pattern reaches the browser unchanged, and a row without one
    // passes no pattern at all.
    for (const auto& run : f.browser->runs()) {
      EXPECT_EQ(run.timeout, std::chrono::seconds(20)) << c.name;
      EXPECT_EQ(run.urlPattern, c.pattern) << c.name;
    }
  }
}

// An empty string must turn into an absent pattern before the browser sees it, so a caller passing
// "" gets the front tab instead of a search for an empty address.
TEST(ScriptInjector, AnEmptyPatternMeansTheFrontTab) {
  InjectorFixture f;
  f.browser->answerValue("{}");
  (void)ScriptInjector::runSafariScript("x", std::string());
  ASSERT_EQ(f.browser->runs().size(), 1u);
  EXPECT_EQ(f.browser->runs()[0].urlPattern, std::nullopt);
}

// Which browsers ran, in order, for a choice.
std::vector<ScriptedBrowserKind> browsersRun(InjectorFixture& f) {
  std::vector<ScriptedBrowserKind> kinds;
  for (const auto& run : f.browser->runs()) kinds.push_back(run.browser);
  return kinds;
}

// Only Safari is a scripted browser's run; every other word means the
// automation Chrome, which answers for itself while it is not running.
TEST(ScriptInjector, ChoosesTheBrowser) {
  constexpr auto safari = ScriptedBrowserKind::safari;
  const json noSession{{"error", std::string(kNoAutomationChrome)}};
  struct Case {
    const char* name;
    std::string browser;
    std::optional<std::string> pattern;
    std::vector<ScriptedBrowserKind> ran;
    json result;
  };
  const Case cases[] = {
      {"safari in any case", "SaFaRi", {}, {safari}, {{"from", "safari"}}},
      {"chrome by name", "chrome", {}, {}, noSession},
      {"Chrome in any case", "Chrome", "shop", {}, noSession},
      {"auto", "auto", {}, {}, noSession},
      {"auto with a pattern", "auto", "shop", {}, noSession},
      {"no word", "", {}, {}, noSession},
  };
  for (const auto& c : cases) {
    InjectorFixture f;
    // Chrome is in front in each row, so the rows show that the frontmost app does not bring about
    // a scripted Chrome run: only the Safari row records a run.
    f.frontmost(500, "com.google.Chrome");
    f.browser->answerWith([&](const auto&) -> Answer { return std::string(R"({"from":"safari"})"); });
    EXPECT_EQ(ScriptInjector::executeJavaScript("x", c.browser, c.pattern), c.result) << c.name;
    EXPECT_EQ(browsersRun(f), c.ran) << c.name;
  }
}

// The app in front before a Chrome run, pid 700 here, is activated again once the run has ended,
// whether it gave a value or an error. A timed-out run restores nothing, and neither does one
// started with Chrome already in front.
TEST(ScriptInjector, PutsTheFrontmostAppBackAfterAChromeRunThatEnded) {
  struct Case {
    const char* name;
    std::string frontId;
    Answer answer;
    bool restored;
  };
  const Case cases[] = {
      {"another app in front", "org.gnome.TextEditor", std::string("{}"), true},
      {"a failed run that ended", "org.gnome.TextEditor", ScriptFailure{Kind::scriptError, "boom", 1}, true},
      {"a run that timed out", "org.gnome.TextEditor", ScriptFailure{Kind::timedOut, "", {}}, false},
      {"Chrome itself in front", "com.google.Chrome", std::string("{}"), false},
  };
  for (const auto& c : cases) {
    InjectorFixture f;
    f.frontmost(700, c.frontId);
    f.browser->answerWith([&](const auto&) { return c.answer; });
    (void)ScriptInjector::runChromeScript("x");
    EXPECT_EQ(f.workspace->activated(), c.restored ? std::vector<pid_t>{700} : std::vector<pid_t>{}) << c.name;
    (void)ScriptInjector::runSafariScript("x");
    EXPECT_EQ(f.workspace->activated().size(), c.restored ? 1u : 0u) << c.name << ": Safari runs restore nothing";
  }
}

TEST(ScriptInjector, ReadsTheHostOfSafarisFrontTabWithinTheBound) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://www.example.com:8443/a/b?q=1", "www.example.com"},
      {"about:blank", "about:blank"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    InjectorFixture f;
    f.browser->setFrontURL(ScriptedBrowserKind::safari, c.url);
    EXPECT_EQ(ScriptInjector::safariCurrentURL(), c.host) << c.url.value_or("(none)");
    // One element in the vector also proves that the address was asked for exactly once.
    EXPECT_EQ(f.browser->frontURLTimeouts(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(20)});
  }
}

TEST(ScriptInjector, ListsSafarisTabsAsRows) {
  InjectorFixture f;
  EXPECT_TRUE(ScriptInjector::listSafariTabs().empty()) << "Safari that cannot be asked lists nothing";
  f.browser->setTabs(ScriptedBrowserKind::safari,
                     std::vector<platform::ScriptedTab>{{"Mail", "https://mail.example/", 1, 1},
                                                        {"Shop \"x\"", "https://shop.example/", 2, 1}});
  EXPECT_EQ(ScriptInjector::listSafariTabs(),
            (std::vector<json>{{{"title", "Mail"}, {"url", "https://mail.example/"}, {"window", 1}, {"tab", 1}},
                               {{"title", "Shop \"x\""}, {"url", "https://shop.example/"}, {"window", 2}, {"tab", 1}}}));
}

TEST(ScriptInjector, WritesValuesAsLiteralsThatCannotEndTheirString) {
  // The double quote, backslash and line feed are escaped and the apostrophe stays, as the literal
  // is double-quoted. A byte that is not valid UTF-8, here 0xFF, becomes U+FFFD, whose UTF-8 bytes
  // are EF BF BD, and a number is written without quotes.
  EXPECT_EQ(jsLiteral("a'b\"c\\d\ne"), R"("a'b\"c\\d\ne")");
  EXPECT_EQ(jsLiteral(std::string("ok\xff")), "\"ok\xEF\xBF\xBD\"");
  EXPECT_EQ(jsLiteral(12), "12");
}

}  // namespace
}  // namespace vexa
