#pragma once
// JavaScript in web pages: in Safari and the user's own Chrome through the
// installed platform::ScriptedBrowser, and on the automation Chrome's page
// over DevTools; and Safari's tab list. Each run is bounded by 20 s, and the
// page's answer comes back as a dictionary: the object the page script
// returned, {"result", "raw"} for any other value, or {"error"} when the run
// itself failed.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vexa {

// What every run in the user's own Chrome answers on Linux.
inline constexpr std::string_view kUserChromeUnscriptable =
    "The user's own Chrome cannot be scripted on Linux — use the automation Chrome: web { action: \"start\", "
    "browser: \"chrome\" }";
// A page script for Chrome while the automation Chrome is not running.
inline constexpr std::string_view kNoAutomationChrome =
    "No browser session active. Call `web { action: \"start\", browser: \"chrome\" }` first.";

// A value written as a JavaScript literal (JSON is one), so no text that
// reaches a page script can end its string early. Text that is not UTF-8
// has its broken bytes replaced.
std::string jsLiteral(const json& value);

// A page program that calls one of the scripts under resources/safari-agent/
// (a function expression) with the arguments as literals and returns the
// JSON text of its answer.
std::string pageProgram(std::string_view scriptName, const std::vector<json>& arguments = {});

class ScriptInjector {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{20};

  // An absent or empty pattern means the front tab; otherwise the first tab,
  // in window and tab order, whose URL contains the pattern.
  static json runSafariScript(const std::string& js, const std::optional<std::string>& urlPattern = std::nullopt);
  static json runChromeScript(const std::string& js, const std::optional<std::string>& urlPattern = std::nullopt);
  // "safari" in any case runs in Safari; every other word (Chrome, "auto")
  // runs on the automation Chrome's current page over DevTools.
  static json executeJavaScript(const std::string& js, const std::string& browser,
                                const std::optional<std::string>& urlPattern = std::nullopt);
  // The current page of the automation Chrome (the active Electron
  // application's, when one is attached), in the page's own world, bounded
  // by the same 20 s. A pattern the page's URL does not contain refuses.
  static json runAutomationChromeScript(const std::string& js,
                                        const std::optional<std::string>& urlPattern = std::nullopt);
  // The host of Safari's front tab (the whole text when it has no host).
  static std::optional<std::string> safariCurrentURL();
  // {"title", "url", "window", "tab"} per tab; empty when Safari cannot be asked.
  static std::vector<json> listSafariTabs();

  // The page's completion text as a result dictionary.
  static json interpretResult(const std::string& text);
};

}  // namespace vexa
