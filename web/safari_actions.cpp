/*
 * Carries out one web action on Safari. The entry point first probes whether Safari can be
 * scripted, then picks a row by the action's name. A row works through the page agent, through the
 * keyboard, or by handing a tool call to the dispatcher. A scan leaves a map from tool names to
 * element ids in the router, and a later action uses it to reach the element, so the scan has to
 * come first. Services that are absent are either reported as not built or skipped, and failures
 * come back as JSON with an "error" key.
 */
#include "web/safari_actions.h"

#include <chrono>
#include <thread>

#include "assist/note_embedding_engine.h"
#include "assist/suggest_next.h"
#include "base/error_result.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "base/url.h"
#include "filter/scan_filter.h"
#include "platform/platform.h"
#include "platform/scripted_browser.h"
#include "web/browser_keyboard.h"
#include "web/safari_page_agent.h"
#include "web/screenshot_capture.h"
#include "web/script_injector.h"
#include "web/web_router.h"

namespace vexa::safari_actions {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ScriptedBrowserKind;

constexpr std::string_view kAvailableActions =
    "inject, scan, action, navigate, content, click_by_selector, vision_click, fill, type_keys, key, upload_file, "
    "options, select_option, find_tool, await_human, resume, gate_status, wait_for, switch_tab, scroll, js";
// Pause between two tries of wait_for.
constexpr auto kWaitPoll = std::chrono::milliseconds(200);
constexpr int64_t kHostWaitMs = 8000;
// Used after opening an address without a host, where there is no host whose arrival could be
// waited for.
constexpr auto kBlindWait = std::chrono::seconds(2);
constexpr std::chrono::seconds kProbeTimeout{20};

using base::error;

// An absent field and an empty one look the same here; rows that must tell them apart read the
// field directly.
std::string text(const json& arguments, std::string_view key) { return base::textField(arguments, key).value_or(""); }

// A present text that is not empty, else nothing.
std::optional<std::string> given(const json& arguments, std::string_view key) {
  auto value = base::textField(arguments, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// An argument made up of blanks becomes empty and so falls under the callers' checks for a missing
// one.
std::string trimmed(const json& arguments, std::string_view key) {
  return std::string(base::trimmedUnicodeBlanks(text(arguments, key)));
}

std::string hostOf(const std::string& address) {
  auto parts = url::parse(address);
  return parts && parts->host ? *parts->host : "";
}

json scanArgumentsError() {
  return {{"error", "scan requires 'element' and 'purpose'."},
          {"hint",
           "`element`: kind of web element (button | input | link | card | dropdown | checkbox | tab). `purpose`: "
           "2-4 content words naming the target element (not a sentence). Example: 'running shoes', 'admissions', "
           "'add to cart'. For content use web { action: \"content\", search_phrase: \"...\" }."}};
}

// The suggestion's keys over the result's.
json withSuggestion(const WebServices& s, json result, const std::string& source,
                    const std::optional<std::string>& intent) {
  if (!s.suggest) return result;
  // The suggestion is worked out from the result as it stands, so callers set their own keys, such
  // as "status" and "via", before they come here.
  json suggestion = s.suggest->addSuggestion(source, result, intent, sessionIntentOf(s));
  if (suggestion.is_object()) result.update(suggestion);
  return result;
}

json callTool(const WebServices& s, const std::string& name, const json& arguments) {
  if (!s.agent) return notBuilt("the dispatcher's " + name);
  return s.agent->callTool(name, arguments);
}

// Nothing when the native session already holds Safari.
void attachSafariSession(const WebServices& s, const std::string& purpose, bool intentWhenEmpty) {
  if (attachedAppOf(s) == "com.apple.Safari") return;
  json arguments{{"app_name", "Safari"}};
  // A navigation can arrive without a purpose, and then the key is left out instead of being sent
  // empty.
  if (intentWhenEmpty || !purpose.empty()) arguments["intent"] = purpose;
  callTool(s, "session_start", arguments);
}

json scanWebArea(const WebServices& s) {
  if (!s.nativeSession) return notBuilt("the scan of Safari's web area");
  return s.nativeSession->scanWebArea();
}

json filtered(const WebServices& s, const json& scan, const std::string& element, const std::string& query) {
  // Without a filter the whole scan is returned, so callers cannot count on a shortened list.
  return s.scanFilter ? s.scanFilter->filterScanResponseWithContext(scan, element, query) : scan;
}

// A name the last scan put into the router is acted on by the page agent. Other names go to the
// dispatcher as a tool of that name, with the arguments untouched.
json actionRow(WebRouter& router, const WebServices& s, const json& arguments) {
  auto name = base::textField(arguments, "tool_name");
  if (!name) return error("missing 'tool_name'");
  auto intent = base::textField(arguments, "intent");
  auto id = router.safariAgentId(*name);
  if (!id) return withSuggestion(s, callTool(s, *name, arguments), *name, intent);
  // The name's first piece between underscores, empty pieces skipped.
  size_t from = name->find_first_not_of('_');
  // "fill_email" and "__fill_email" both give "fill". A name without a further underscore is taken
  // whole, since substr cuts the huge count down to what is left, and a name of underscores alone
  // gives an empty verb.
  std::string verb = from == std::string::npos ? "" : name->substr(from, name->find('_', from) - from);
  json result;
  if (verb == "fill") {
    // A "value" that is present wins even when empty, which fills the field with nothing; "text"
    // is read if "value" is absent. Verbs other than "fill" end in a click.
    auto value = base::textField(arguments, "value");
    if (!value) value = base::textField(arguments, "text");
    result = SafariPageAgent::fill(*id, value.value_or(""));
  } else {
    result = SafariPageAgent::click(*id);
  }
  // Setting a key on an answer that is, say, a string or an array would throw, so such an answer
  // is replaced first.
  if (!result.is_object()) result = json::object();
  result["tool"] = *name;
  result["via"] = "safari-agent";
  return withSuggestion(s, std::move(result), *name, intent);
}

// Whether a new URL replaces the front page; a start page or a blank tab
// gets a tab of its own beside it instead.
bool replaceable(const std::optional<std::string>& frontURL) {
  // When the front address is unknown, nothing is replaced and a new tab is asked for.
  if (!frontURL) return false;
  return !(frontURL->starts_with("favorites:") || frontURL->starts_with("topsites:") || frontURL->empty() ||
           *frontURL == "about:blank");
}

// Returns an empty object when no error was reported, so the caller tests for the "error" key.
json openInSafari(const std::string& path, bool newTab) {
  auto front = platform::get<platform::ScriptedBrowser>()->frontTabURL(ScriptedBrowserKind::safari,
                                                                       ScriptInjector::kDefaultTimeout);
  // Quoting the address as a script literal keeps quotes and backslashes in it from ending the
  // string early.
  std::string literal = jsLiteral(path);
  // With an ordinary page in front and no new_tab, the page's own location is changed. With
  // "about:blank" in front, or with new_tab set, a tab is opened.
  std::string script = !newTab && replaceable(front) ? "location.href = " + literal + "; 'ok'"
                                                     : "window.open(" + literal + ", '_blank') ? 'ok' : ''";
  json answer = ScriptInjector::runSafariScript(script);
  if (auto failure = base::textField(answer, "error")) return error("Safari could not open " + path + ": " + *failure);
  return json::object();
}

json navigateRow(const WebServices& s, const json& arguments) {
  auto path = base::textField(arguments, "path");
  if (!path) return error("missing 'path'");
  bool newTab = base::booleanArgument(arguments, "new_tab").value_or(false);
  // A URL that did not open is said so, not answered as navigated.
  if (json opened = openInSafari(*path, newTab); opened.contains("error")) return opened;
  std::string host = hostOf(*path);
  if (!host.empty())
    SafariPageAgent::navigateAndWait(host, kHostWaitMs);
  else
    std::this_thread::sleep_for(kBlindWait);

  // Both are needed for a scan of the new page. Safari is attached before that is decided, so the
  // native session holds it even when the answer is just "navigated".
  std::string element = trimmed(arguments, "element"), purpose = trimmed(arguments, "purpose");
  attachSafariSession(s, purpose, false);
  if (element.empty() || purpose.empty())
    return {{"status", "navigated"},
            {"path", *path},
            {"hint",
             "to scan the destination page, pass `element` (button|input|link|card|...) and `purpose` (2-4 content "
             "words naming the target). Or `web { action: \"content\", search_phrase: \"...\" }`."}};
  if (auto refused = WebRouter::checkPurposeWords(purpose)) return *refused;
  json scan = scanWebArea(s);
  json result = filtered(s, scan, element, "web " + element + " — " + purpose);
  // Set after filtering, so that they replace a status or path from the scan, and before the
  // suggestion, whose keys may replace them in turn.
  result["status"] = "navigated";
  result["path"] = *path;
  return withSuggestion(s, std::move(result), "web navigate", purpose);
}

// Leaves the result untouched unless the page agent reports a gate. The result must be an object,
// because keys are set on it directly.
void addGate(json& result) {
  json gate = SafariPageAgent::detectGate();
  if (gate.is_object() && gate.contains("gate")) {
    result["gate_detected"] = true;
    result["gate"] = gate["gate"];
  }
}

json scanRow(WebRouter& router, const WebServices& s, const json& arguments) {
  std::string element = trimmed(arguments, "element"), purpose = trimmed(arguments, "purpose");
  // Forms are handled before the argument check because they need no purpose. This way also leaves
  // the router's names as the previous scan set them.
  if (base::unicodeLower(element) == "form") {
    json forms = SafariPageAgent::scanForms();
    addGate(forms);
    return forms;
  }
  if (element.empty() || purpose.empty()) return scanArgumentsError();
  if (auto refused = WebRouter::checkPurposeWords(purpose)) return *refused;

  json agentScan = SafariPageAgent::scan(std::nullopt);
  // Points into agentScan, which therefore has to outlive it. It stays null when the answer is not
  // an object or has no elements, and that leads to the native scan below, just as an empty list
  // does.
  const json* elements = agentScan.is_object() && agentScan.contains("elements") ? &agentScan["elements"] : nullptr;
  json result;
  if (elements && elements->is_array() && !elements->empty()) {
    result = WebRouter::formatSafariScan(agentScan);
    std::map<std::string, int64_t> names;
    if (const json* tools = result.contains("tools") ? &result["tools"] : nullptr; tools && tools->is_array())
      for (const auto& tool : *tools) {
        auto name = base::textField(tool, "name");
        auto id = base::wholeNumberField(tool, "vexa_id");
        // A tool lacking a name or an id cannot be acted on through the agent and is left out; if
        // a name occurs twice, the later id stays.
        if (name && id) names[*name] = *id;
      }
    // The whole map is replaced, so names from an earlier page no longer resolve to ids that
    // belonged to it.
    router.replaceSafariAgentNames(std::move(names));
  } else {
    // Cleared for the same reason: the tools of a native scan have to reach the dispatcher, and a
    // leftover name would send the action to the page agent.
    router.replaceSafariAgentNames({});
    attachSafariSession(s, purpose, true);
    result = scanWebArea(s);
  }

  std::string query = "web " + element + " — " + purpose;
  std::string title = text(result, "title"), host = hostOf(text(result, "url"));
  // For element "button", purpose "add to cart" and title "Shop", the query reads: web button —
  // add to cart — on page 'Shop', followed by the host in brackets, which may be empty.
  if (!title.empty() || !host.empty()) query += " — on page '" + title + "' (" + host + ")";
  // Filtering comes before the gate is added, so the filter cannot drop the gate's keys.
  result = filtered(s, result, element, query);
  addGate(result);

  if (s.notes) {
    std::string target = NoteEmbeddingEngine::siteTarget(arguments, result).value_or("");
    // The tips of this target are loaded first, since the matching below asks for the same target.
    s.notes->loadTips(target);
    std::vector<std::string> tips = s.notes->matchTips(target, purpose, 2, 0.6f);
    if (!tips.empty()) result["hints"] = tips;
  }
  return result;
}

json waitForRow(const json& arguments) {
  std::optional<std::string> pattern = base::textField(arguments, "url");
  // The current address stands in when no "url" was given. An empty "url" is not replaced by it
  // and ends up as no pattern at all.
  if (!pattern) pattern = ScriptInjector::safariCurrentURL();
  if (pattern && pattern->empty()) pattern.reset();
  int64_t timeout = base::wholeNumberField(arguments, "timeout_ms").value_or(5000);
  std::string selector = text(arguments, "selector"), wanted = text(arguments, "text");
  // The second name is read if the first is absent; an empty "url_contains" still hides
  // "url_substring".
  auto fragment = base::textField(arguments, "url_contains");
  if (!fragment) fragment = base::textField(arguments, "url_substring");
  if (selector.empty() && wanted.empty() && fragment.value_or("").empty())
    return error("wait_for requires 'selector', 'text', or 'url_contains'");

  std::string script = waitForScript(selector, wanted, fragment.value_or(""));
  auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(timeout);
  json last = json::object();
  while (true) {
    // Tested before each try, so a timeout of 0 answers at once with an empty last_result. A try
    // begun before the deadline is still finished and may succeed after it. With the default 5000
    // ms and pauses of 200 ms there are at most 25 tries.
    if (Clock::now() >= deadline) return {{"status", "timeout"}, {"timeout_ms", timeout}, {"last_result", last}};
    last = ScriptInjector::executeJavaScript(script, "safari", pattern);
    if (base::textField(last, "result") == "ok") {
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      return {{"status", "ready"}, {"waited_ms", waited}};
    }
    std::this_thread::sleep_for(kWaitPoll);
  }
}

// The rows whose work is the keyboard's, each with its own argument checks.
std::optional<json> keyboardRow(const std::string& action, const json& arguments) {
  if (action == "key") {
    auto key = given(arguments, "key");
    if (!key) return error("web key requires 'key'");
    auto address = given(arguments, "url");
    if (!address) return error("web key requires 'url' for Safari");
    return BrowserKeyboard::pressKey(*key, "safari", *address);
  }
  if (action == "type_keys") {
    // An empty "value" is refused even if "text" has something, because "text" is read when
    // "value" is absent. In select_option the two fields swap places.
    auto typed = base::textField(arguments, "value");
    if (!typed) typed = base::textField(arguments, "text");
    if (!typed || typed->empty()) return error("type_keys requires 'value' or 'text'");
    auto address = given(arguments, "url");
    if (!address) return error("type_keys requires 'url' for Safari");
    // The field is cleared first unless the caller passes false.
    return BrowserKeyboard::typeKeysPerCharacter(*typed, base::textField(arguments, "selector"),
                                                 base::booleanArgument(arguments, "clear").value_or(true), "safari",
                                                 *address);
  }
  if (action == "options") {
    auto address = given(arguments, "url");
    if (!address) return error("options requires 'url' for Safari");
    return BrowserKeyboard::listOptions("safari", *address);
  }
  if (action == "select_option") {
    auto query = base::textField(arguments, "text");
    if (!query) query = base::textField(arguments, "value");
    if (!query || query->empty()) return error("select_option requires 'text'");
    auto address = given(arguments, "url");
    if (!address) return error("select_option requires 'url' for Safari");
    return BrowserKeyboard::selectOption(*query, "safari", *address);
  }
  // Nothing means the action is not a keyboard one, and the caller goes on to its remaining rows.
  return std::nullopt;
}

// Whether this system can script Safari at all; a browser that is merely
// closed or refusing still goes through the rows, which say so themselves.
bool safariScriptable() {
  if (!platform::isInstalled<platform::ScriptedBrowser>()) return false;
  // Runs the smallest of scripts to learn whether scripting works. Its value does not matter, and
  // this happens for each action before its own work.
  auto run = platform::get<platform::ScriptedBrowser>()->runScript(ScriptedBrowserKind::safari, "1", std::nullopt,
                                                                 kProbeTimeout);
  // Only a failure of the kind "unavailable" rules Safari out; after others the row runs and
  // reports its own error.
  return run || run.error().kind != platform::ScriptFailure::Kind::unavailable;
}

}  // namespace

// The script answers 'ok' when the given conditions hold together, and an empty one is skipped.
// Three empty ones would give 'ok' at once, which is why waitForRow refuses them. An exception,
// for instance from a malformed selector, gives the same empty answer as "not yet", so the wait
// runs into its timeout.
std::string waitForScript(const std::string& selector, const std::string& text, const std::string& urlFragment) {
  return "(function(){ try { var ok = true; var s = " + jsLiteral(selector) + ", t = " + jsLiteral(text) +
         ", u = " + jsLiteral(urlFragment) +
         ";\n if (s.length) ok = ok && document.querySelector(s) !== null;\n"
         " if (t.length) ok = ok && !!(document.body && document.body.innerText && "
         "document.body.innerText.indexOf(t) !== -1);\n"
         " if (u.length) ok = ok && location.href.indexOf(u) !== -1;\n"
         " return ok ? 'ok' : ''; } catch (e) { return ''; } })()";
}

json run(WebRouter& router, const WebServices& s, const std::string& action, const json& arguments) {
  if (!safariScriptable()) return error(std::string(kSafariUnavailable));
  if (action == "inject")
    return {{"status", "ready"}, {"note", "Safari uses native accessibility — no injection needed"}};
  // Returns the agent's scan as it is and does not renew the router's names, unlike "scan" below.
  if (action == "agent_scan") return SafariPageAgent::scan(base::textField(arguments, "url"));
  if (action == "scan") return scanRow(router, s, arguments);
  if (action == "action") return actionRow(router, s, arguments);
  if (action == "navigate") return navigateRow(s, arguments);
  if (action == "content") return callTool(s, "web_content", arguments);
  if (action == "focus") return BrowserTabOps::focusedElement("safari", base::textField(arguments, "url"));
  if (action == "screenshot") return s.screenshots ? s.screenshots->capture(true) : notBuilt("the window screenshot");
  if (action == "js") return callTool(s, "web_execute_js", arguments);
  if (action == "fill") return callTool(s, "fill_form", arguments);
  // Rows are tried in turn, and an empty answer here lets wait_for and the unknown-action error
  // have their turn.
  if (auto answer = keyboardRow(action, arguments)) return *answer;
  if (action == "wait_for") return waitForRow(arguments);
  return error("web: unknown action '" + action + "' on Safari. Available on Safari: " +
               std::string(kAvailableActions) + ".");
}

}  // namespace vexa::safari_actions
