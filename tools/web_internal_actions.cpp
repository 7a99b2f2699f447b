/*
 * Answers the dispatcher's internal web calls by sending each to the bridge of the automation
 * Chrome, to the web router or to a page script. registerInternalWebActions binds the handlers to
 * the shared router, flow recorder, session and embedding engine. The branches that run page
 * scripts take the runner as a parameter, and the registered handlers pass runLive for it.
 * Problems come back as a json object with "error", so callers must look for that key.
 */
#include "tools/web_internal_actions.h"

#include <chrono>
#include <thread>
#include <vector>

#include "base/error_result.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "stores/flow_recorder.h"
#include "tools/arguments.h"
#include "tools/input_targeting.h"
#include "tools/page_script_text.h"
#include "web/safari_content_ranker.h"
#include "web/script_injector.h"
#include "web/web_router.h"

namespace vexa::tools {
namespace {

using base::error;

json runLive(const std::string& script, const std::string& browser, const std::optional<std::string>& url) {
  return ScriptInjector::executeJavaScript(script, browser, url);
}

constexpr auto kUserChromeLoadPause = std::chrono::seconds(2);

json webScan(const json& arguments) {
  auto bridge = cdpBridgeForTarget(arguments);
  if (!bridge->isRunning()) return error("No browser session active");
  return bridge->pageScans().pageSummary();
}

// Runs no tool: a call that names one is answered with an error pointing to the side panel.
json webAction(const json& arguments) {
  auto toolName = textArgument(arguments, "tool_name");
  if (!toolName) return error("missing 'tool_name'");
  return error("Tool not found: " + *toolName + ". Open the Vexa side panel in Chrome.");
}

// Takes one of three routes: the web router when "safari" or "chrome" is named, else the
// automation Chrome if its bridge is running, else a script in the user's own Chrome. Any other
// browser word is treated like none.
json webNavigate(const json& arguments, WebRouter& web, FlowRecorder& flows) {
  auto path = textArgument(arguments, "path");
  if (!path) return error("missing 'path'");
  std::string browser = base::unicodeLower(textOrEmpty(arguments, "browser"));
  json result;
  if (browser == "safari" || browser == "chrome") {
    // The router gets a copy with its action set to "navigate"; the caller's own arguments stay as
    // they were and are what the flow step records.
    json routed = arguments;
    routed["action"] = "navigate";
    result = web.handle(routed);
  } else if (auto bridge = cdpBridgeForTarget(arguments); bridge->isRunning()) {
    result = bridge->tabs().navigateAndSummarize(*path, false);
  } else {
    // A navigation of the user's own Chrome that did not run is reported,
    // never answered as navigated, and leaves no step in a recorded flow.
    json ran = ScriptInjector::runChromeScript("location.href = " + jsLiteral(*path) + "; 'ok'");
    if (ran.contains("error")) return ran;
    // Assigning location.href only starts the navigation and the script returns at once. The pause
    // gives the page time to load, but the answer does not confirm that it did.
    std::this_thread::sleep_for(kUserChromeLoadPause);
    result = json{{"status", "navigated"}, {"path", *path}};
  }
  flows.recordStep("web_navigate", arguments, std::nullopt, std::nullopt, *path, std::nullopt);
  return result;
}

json webContent(const json& arguments, SessionManager& session, EmbeddingEngine& engine) {
  // A missing browser becomes "auto", and contentBrowser then decides from the session. Only the
  // answer "safari" leads to a page script; anything else needs a running bridge.
  std::string browser = base::unicodeLower(textArgument(arguments, "browser").value_or("auto"));
  if (contentBrowser(browser, session) == "safari") return webContentInSafari(arguments, runLive, engine);
  auto bridge = cdpBridgeForTarget(arguments);
  if (!bridge->isRunning())
    return error(
        "web content browser=chrome requested but CDP not connected. Call `web { action: \"start\", browser: "
        "\"chrome\" }` first.");
  return bridge->pageScans().content(engine, textArgument(arguments, "container"), 2000, textArgument(arguments, "url"),
                                     textArgument(arguments, "title"), std::nullopt, 5);
}

// The pieces of a text split at U+0001, the empty text for those missing.
std::string piece(const std::vector<std::string>& pieces, size_t at) { return at < pieces.size() ? pieces[at] : ""; }

std::vector<std::string> splitAtSeparator(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Each round cuts the piece before a separator and moves past it, so "a", U+0001, U+0001, "b"
  // gives "a", "" and "b". The remainder is added after the loop, so an empty text still gives one
  // empty piece.
  for (size_t at = text.find('\x01'); at != std::string::npos; at = text.find('\x01', start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::shared_ptr<CDPBridge> cdpBridgeForTarget(const json& arguments) { return WebRouter::targetBridge(arguments); }

json webContentInSafari(const json& arguments, const PageScriptRunner& run, EmbeddingEngine& engine) {
  // "goal" is read only when the call has no "search_phrase" text.
  auto goal = textArgument(arguments, "search_phrase");
  if (!goal) goal = textArgument(arguments, "goal");
  int64_t top = integerArgument(arguments, "top_k").value_or(5);
  auto container = textArgument(arguments, "container");

  json answer = run(pageContentScript(container), "safari", textArgument(arguments, "url"));
  // An absent or empty error counts as success here.
  if (auto failure = textArgument(answer, "error"); failure && !failure->empty())
    return json{{"error", "web content (safari): " + *failure}, {"source", "safari"}};

  // The script's result is one text with the URL, title and page text in that order. With no
  // result all three are empty, and the answer below carries no content.
  std::vector<std::string> pieces = splitAtSeparator(textOrEmpty(answer, "result"));
  std::string url = piece(pieces, 0), title = piece(pieces, 1), text = piece(pieces, 2);
  // Ranking needs both a goal and some page text. Without a goal the whole text is returned as
  // "content".
  if (goal && !goal->empty() && !text.empty())
    return SafariContentRanker::rank(text, *goal, top, url, title, container, engine);
  json result{{"url", url}, {"title", title}, {"source", "safari"}};
  if (!text.empty()) result["content"] = text;
  return result;
}

// The runner's answer goes back unchanged, its errors included.
json executeJavaScript(const json& arguments, const PageScriptRunner& run) {
  auto script = textArgument(arguments, "js");
  if (!script) return error("missing 'js'");
  return run(*script, textArgument(arguments, "browser").value_or("auto"), textArgument(arguments, "url"));
}

// Fields come either from a selector with one value or from a `fields` object, and a non-empty
// selector wins when both are given. The lookup kind tells the script whether the keys are names
// or selectors.
json fillForm(const json& arguments, const PageScriptRunner& run) {
  std::vector<std::pair<std::string, std::string>> fields;
  FieldLookup lookup = FieldLookup::name;
  auto selector = textArgument(arguments, "selector");
  std::optional<json> named;
  // `fields` may be an object or a text holding one as JSON, so {"a": 1} works quoted or not.
  // Arrays, numbers and text that does not parse leave `named` empty and lead to the error below.
  if (auto given = arguments.find("fields"); given != arguments.end()) {
    if (given->is_object()) named = *given;
    else if (given->is_string())
      if (auto parsed = base::parseJson(given->get<std::string>()); parsed && parsed->is_object()) named = *parsed;
  }
  if (selector && !selector->empty()) {
    lookup = FieldLookup::selector;
    // A selector without a value fills in the empty text.
    auto value = arguments.find("value");
    fields.emplace_back(*selector, value == arguments.end() ? std::string() : valueText(*value));
  } else if (named) {
    // An empty object is accepted too: the script then runs with no fields and the answer lists
    // none.
    for (auto& [key, value] : named->items()) fields.emplace_back(key, valueText(value));
  } else {
    return error("missing or invalid 'fields' — expected object, or pass 'selector' + 'value'");
  }

  json answer = run(fillFormProgram(fields, lookup), textArgument(arguments, "browser").value_or("auto"),
                    textArgument(arguments, "url"));
  // The mere presence of "error" counts as failure, even if it is empty. It need not be text,
  // hence valueText.
  if (auto failure = answer.find("error"); failure != answer.end())
    return error("fill_form JS failed: " + valueText(*failure));
  // Lists the keys that were asked for, without their values; what the page reported is under
  // "result".
  json keys = json::array();
  for (const auto& field : fields) keys.push_back(field.first);
  return json{{"status", "filled"}, {"fields", std::move(keys)}, {"result", std::move(answer)}};
}

// The handlers keep references to these objects, so all of them must outlive the registry's use of
// the handlers.
void registerInternalWebActions(HandlerRegistry& registry, WebRouter& web, FlowRecorder& flows,
                                SessionManager& session, EmbeddingEngine& engine) {
  registry.add("inject_webmcp", [](const Call&) {
    return json{{"status", "ready"}, {"note", "Use `web { action: \"start\", browser: \"chrome\" }` instead."}};
  });
  registry.add("web_scan", [](const Call& call) { return webScan(call.arguments); });
  registry.add("web_action", [](const Call& call) { return webAction(call.arguments); });
  registry.add("web_navigate", [&web, &flows](const Call& call) { return webNavigate(call.arguments, web, flows); });
  registry.add("web_content",
               [&session, &engine](const Call& call) { return webContent(call.arguments, session, engine); });
  registry.add("web_execute_js", [](const Call& call) { return executeJavaScript(call.arguments, runLive); });
  registry.add("fill_form", [](const Call& call) { return fillForm(call.arguments, runLive); });
}

}  // namespace vexa::tools
