/*
 * Builds JavaScript text, runs it in Safari through ScriptInjector and hands back the JSON that
 * comes out. The element ids tie the calls together: a scan gives them out inside the page, and
 * click and fill send them back, so a scan has to come first. navigateAndWait uses no agent; it
 * polls the page's address and load state and compares hosts in the form normalizeURL gives them.
 */
#include "web/safari_page_agent.h"

#include <chrono>
#include <thread>

#include "base/json_fields.h"
#include "base/text.h"
#include "resources/resource.h"
#include "web/script_injector.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

// The command goes last, on a line of its own, so that its JSON string is what the whole script
// evaluates to.
json withAgent(const std::string& command, const SafariPageAgent::Pattern& urlPattern) {
  std::string script(SafariPageAgent::agentScript());
  script += "\n";
  script += command;
  return ScriptInjector::runSafariScript(script, urlPattern);
}

// The search starts over after each removal, so an occurrence formed by the joined ends goes too.
// The part must not be empty: it would be found at 0 forever.
std::string removeAll(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
  return text;
}

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

std::string_view SafariPageAgent::agentScript() { return resources::resource("safari-agent/safari_agent.js"); }

std::string SafariPageAgent::scanCommand() { return "JSON.stringify(window.__vexaSafari.scan());"; }

// Without an agent the && yields undefined and the || supplies the "no-agent" answer, so the page
// does not throw.
std::string SafariPageAgent::clickCommand(int64_t id) {
  return "JSON.stringify((window.__vexaSafari && window.__vexaSafari.click(" + std::to_string(id) +
         ")) || { ok: false, error: 'no-agent' });";
}

// jsLiteral supplies the quotes and escapes, so quotes, backslashes and line breaks in the value
// cannot end the string early.
std::string SafariPageAgent::fillCommand(int64_t id, const std::string& value) {
  return "JSON.stringify((window.__vexaSafari && window.__vexaSafari.fill(" + std::to_string(id) + ", " +
         jsLiteral(value) + ")) || { ok: false, error: 'no-agent' });";
}

json SafariPageAgent::scan(const Pattern& urlPattern) { return withAgent(scanCommand(), urlPattern); }

json SafariPageAgent::scanForms(const Pattern& urlPattern) {
  return withAgent("JSON.stringify(window.__vexaSafari.scanForms());", urlPattern);
}

// A page without a gate is turned into {}, so the result is an object in both cases.
json SafariPageAgent::detectGate(const Pattern& urlPattern) {
  return withAgent(
      "JSON.stringify((function(){ var g = window.__vexaSafari.detectGate(); return g ? { gate: g } : {}; })());",
      urlPattern);
}

json SafariPageAgent::click(int64_t id, const Pattern& urlPattern) {
  return ScriptInjector::runSafariScript(clickCommand(id), urlPattern);
}

json SafariPageAgent::fill(int64_t id, const std::string& value, const Pattern& urlPattern) {
  return ScriptInjector::runSafariScript(fillCommand(id, value), urlPattern);
}

std::string SafariPageAgent::normalizeURL(std::string_view text) {
  std::string host = removeAll(removeAll(std::string(text), "https://"), "http://");
  host = host.substr(0, host.find('/'));
  host = host.substr(0, host.find(':'));
  if (host.starts_with("www.")) host.erase(0, 4);
  return base::unicodeLower(host);
}

json SafariPageAgent::navigateAndWait(const std::string& host, int64_t timeoutMs) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  const std::string target = normalizeURL(host);
  std::string lastURL;
  // The deadline is checked only between polls, so a timeout of zero runs no script at all, and a
  // slow script or the settling pause below can carry the call past it.
  while (Clock::now() < deadline) {
    json state = ScriptInjector::runSafariScript("JSON.stringify({url: location.href, ready: document.readyState})");
    auto url = base::textField(state, "url");
    auto ready = base::textField(state, "ready");
    // An answer without both fields, such as an error, counts as "not yet" and is polled again.
    if (url && ready) {
      lastURL = *url;
      std::string key = normalizeURL(*url);
      // The added dot keeps the match on whole host labels: "mail.shop.example" ends in
      // ".shop.example", "notshop.example" does not.
      bool onHost = key == target || key.ends_with("." + target);
      if (onHost && (*ready == "interactive" || *ready == "complete")) {
        // Scripts of a page that just turned interactive are still starting.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return {{"ready", true}, {"url", lastURL}, {"ms", millisecondsSince(start)}};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  return {{"ready", false},
          {"url", lastURL},
          {"ms", millisecondsSince(start)},
          {"reason", "timed out waiting for host=" + target + " + readyState=interactive/complete"}};
}

}  // namespace vexa
