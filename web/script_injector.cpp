/*
 * Runs JavaScript in a browser page and turns whatever comes back into one JSON object. Safari and
 * the user's Chrome share run(), which goes through the installed ScriptedBrowser, while the
 * automation Chrome is driven by a Runtime.evaluate message over its bridge. Successful answers
 * from both routes pass through interpretResult(), and failures become an "error" text naming the
 * browser or saying what is not available. pageProgram() and jsLiteral() build script text that
 * these runs can execute, and two further queries read Safari's front address and its tabs.
 */
#include "web/script_injector.h"

#include "ax/applescript_error_map.h"
#include "base/error_result.h"
#include "base/json.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "base/url.h"
#include "platform/chrome_family.h"
#include "platform/platform.h"
#include "platform/scripted_browser.h"
#include "platform/workspace.h"
#include "resources/resource.h"
#include "web/web_router.h"

namespace vexa {
namespace {

using platform::ScriptedBrowserKind;
using platform::ScriptFailure;

using base::error;

std::string appName(ScriptedBrowserKind browser) { return browser == ScriptedBrowserKind::safari ? "Safari" : "Chrome"; }

json unavailableText(ScriptedBrowserKind browser) {
  return error(std::string(browser == ScriptedBrowserKind::safari ? kSafariUnavailable : kUserChromeUnscriptable));
}

// urlPattern is used only in the text for a missing tab; the other kinds ignore it.
json failureResult(ScriptedBrowserKind browser, const ScriptFailure& failure,
                   const std::optional<std::string>& urlPattern) {
  const std::string app = appName(browser);
  switch (failure.kind) {
    case ScriptFailure::Kind::timedOut:
      return error(app + ": AppleScript timed out after " + std::to_string(ScriptInjector::kDefaultTimeout.count()) +
                   "s — browser may be unresponsive");
    case ScriptFailure::Kind::scriptingRefused:
      return error(app + ": Enable 'Allow JavaScript from Apple Events' in Developer Settings.");
    case ScriptFailure::Kind::scriptError: {
      // A refusal can also arrive as a general script error, recognisable only by its message, and
      // then gets the same advice as scriptingRefused.
      if (failure.message.find("Allow JavaScript from Apple Events") != std::string::npos)
        return error(app + ": Enable 'Allow JavaScript from Apple Events' in Developer Settings.");
      json info{{"NSAppleScriptErrorMessage", failure.message}};
      // The number is added only when the failure has one, so the error map receives no invented
      // code.
      if (failure.number) info["NSAppleScriptErrorNumber"] = *failure.number;
      return error(app + ": " + AppleScriptErrorMap::messageFromErrorInfo(info, app));
    }
    case ScriptFailure::Kind::noResult:
      return error("no result from " + app);
    case ScriptFailure::Kind::noWindow:
      return error("no " + app + " windows");
    case ScriptFailure::Kind::noMatchingTab:
      return error("no " + app + " tab matching '" + urlPattern.value_or("") + "'");
    case ScriptFailure::Kind::unavailable:
      return unavailableText(browser);
  }
  // Reached only if kind holds a value outside the cases above; it gives the function an answer on
  // that path too.
  return error("no result from " + app);
}

// Returns null when none is installed, so each caller has to test the pointer before using it.
std::shared_ptr<platform::ScriptedBrowser> scriptedBrowser() {
  if (!platform::isInstalled<platform::ScriptedBrowser>()) return nullptr;
  return platform::get<platform::ScriptedBrowser>();
}

std::shared_ptr<platform::Workspace> workspace() {
  if (!platform::isInstalled<platform::Workspace>()) return nullptr;
  return platform::get<platform::Workspace>();
}

json run(ScriptedBrowserKind browser, const std::string& js, const std::optional<std::string>& urlPattern) {
  auto scripts = scriptedBrowser();
  if (!scripts) return unavailableText(browser);
  // A Chrome run may bring Chrome forward; whatever was in front before
  // goes back there once the run has ended in time.
  std::optional<pid_t> restore;
  // Nothing is remembered when a Chrome-family application is already in front, because there is
  // then no other application to return to.
  if (browser == ScriptedBrowserKind::chrome)
    if (auto spaces = workspace())
      if (auto front = spaces->frontmostApplication();
          front && !platform::isChromeFamily(front->bundleIdentifier.value_or("")))
        restore = front->processIdentifier;
  // An empty pattern becomes an absent one, so both mean the front tab to the scripted browser.
  std::optional<std::string> pattern = urlPattern && !urlPattern->empty() ? urlPattern : std::nullopt;
  auto outcome = scripts->runScript(browser, js, pattern, ScriptInjector::kDefaultTimeout);
  // A script error, a missing window or a missing tab still counts as a run that ended. After a
  // timeout or an unavailable browser the front application is left as it is.
  bool ranInTime = outcome.ok() || (outcome.error().kind != ScriptFailure::Kind::timedOut &&
                                    outcome.error().kind != ScriptFailure::Kind::unavailable);
  if (restore && ranInTime)
    if (auto spaces = workspace()) spaces->activate(*restore);
  if (outcome) return ScriptInjector::interpretResult(*outcome);
  return failureResult(browser, outcome.error(), pattern);
}

}  // namespace

// Writes compact text and keeps non-ASCII characters unescaped. The replace handler matters
// because dump() by default throws on invalid UTF-8.
std::string jsLiteral(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string pageProgram(std::string_view scriptName, const std::vector<json>& arguments) {
  // The inner parentheses turn the script's function expression into something that can be called.
  // Arguments "a" and 1 give JSON.stringify((script)("a", 1)); with the script's source in place
  // of the word script.
  std::string program = "JSON.stringify((";
  program += resources::resource("safari-agent/" + std::string(scriptName) + ".js");
  program += ")(";
  for (size_t i = 0; i < arguments.size(); ++i) program += (i ? ", " : "") + jsLiteral(arguments[i]);
  program += "));";
  return program;
}

json ScriptInjector::interpretResult(const std::string& text) {
  // With exceptions turned off, text that is not JSON gives a discarded value instead of throwing.
  // So {"a":1} is returned as it is, 42 becomes result 42 with raw "42", and hello becomes the
  // same text under both keys.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return {{"result", text}, {"raw", text}};
  if (parsed.is_object()) return parsed;
  return {{"result", std::move(parsed)}, {"raw", text}};
}

json ScriptInjector::runSafariScript(const std::string& js, const std::optional<std::string>& urlPattern) {
  return run(ScriptedBrowserKind::safari, js, urlPattern);
}

json ScriptInjector::runChromeScript(const std::string& js, const std::optional<std::string>& urlPattern) {
  return run(ScriptedBrowserKind::chrome, js, urlPattern);
}

json ScriptInjector::executeJavaScript(const std::string& js, const std::string& browser,
                                       const std::optional<std::string>& urlPattern) {
  if (base::asciiLower(browser) == "safari") return runSafariScript(js, urlPattern);
  return runAutomationChromeScript(js, urlPattern);
}

// The page's completion value comes back as the scripted browsers give it:
// text as it is, any other value as its JSON.
json ScriptInjector::runAutomationChromeScript(const std::string& js, const std::optional<std::string>& urlPattern) {
  auto bridge = CDPBridge::current();
  if (!bridge || !bridge->isRunning()) return error(std::string(kNoAutomationChrome));
  if (urlPattern && !urlPattern->empty()) {
    // The address is checked before the script is sent, so a page that does not match is left
    // untouched. A failed address lookup has no "result" text and is refused in the same way.
    json href = bridge->pageScans().evaluate("location.href");
    auto url = base::textField(href, "result");
    if (!url || url->find(*urlPattern) == std::string::npos)
      return error("no Chrome tab matching '" + *urlPattern + "'");
  }
  auto client = bridge->client();
  if (!client || !client->isConnected()) return error(std::string(kNoAutomationChrome));
  // returnByValue asks for the value itself instead of a handle to a remote object, and
  // awaitPromise makes a script that ends in a promise answer with its settled value.
  json reply = client->send("Runtime.evaluate",
                            json{{"expression", js}, {"returnByValue", true}, {"awaitPromise", true}}, kDefaultTimeout);
  // Tested before the result, because a reply for a script that threw carries a result as well.
  // The exception's description is preferred, then the general text, then a fixed phrase.
  if (const json* details = base::objectField(reply, "exceptionDetails")) {
    const json* exception = base::objectField(*details, "exception");
    auto message = exception ? base::textField(*exception, "description") : std::nullopt;
    return error("Chrome: " + message.value_or(base::textField(*details, "text").value_or("the script threw")));
  }
  if (auto failure = base::textField(reply, "error")) return error("Chrome: " + *failure);
  const json* result = base::objectField(reply, "result");
  const json* value = result && result->contains("value") ? &(*result)["value"] : nullptr;
  // A script that ends in undefined sends no value and is treated like null. Values such as 0,
  // false and an empty string do count as answers.
  if (!value || value->is_null()) return error("no result from Chrome");
  // A string goes on without added quotes, so JSON text made by pageProgram() is parsed back into
  // its object. Dumping it first would leave it as a quoted string.
  return interpretResult(value->is_string() ? value->get<std::string>() : value->dump());
}

std::optional<std::string> ScriptInjector::safariCurrentURL() {
  auto scripts = scriptedBrowser();
  if (!scripts) return std::nullopt;
  auto text = scripts->frontTabURL(ScriptedBrowserKind::safari, kDefaultTimeout);
  // A failed query and an empty address both come back as no value.
  if (!text || text->empty()) return std::nullopt;
  if (auto parts = url::parse(*text); parts && parts->host) return parts->host;
  return text;
}

std::vector<json> ScriptInjector::listSafariTabs() {
  auto scripts = scriptedBrowser();
  if (!scripts) return {};
  auto tabs = scripts->tabs(ScriptedBrowserKind::safari, kDefaultTimeout);
  std::vector<json> rows;
  // A failed query gives the same empty list as a browser without tabs, so callers cannot tell the
  // two apart.
  if (!tabs) return rows;
  for (const auto& tab : *tabs)
    rows.push_back({{"title", tab.title}, {"url", tab.url}, {"window", tab.window}, {"tab", tab.tab}});
  return rows;
}

}  // namespace vexa
