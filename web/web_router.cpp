/*
 * Routes one web tool call, given as a JSON object, to the service or browser that answers it.
 * handle() tries its stages in a fixed order: start and end, then the tab list and tool search,
 * which need no session, then the session check, and after it the gate, bridge and page stages.
 * The gate and bridge stages return an empty optional for an action that is not theirs, and the
 * page stage takes what is left. An open session is remembered in isActive_, and the Safari names
 * have a lock of their own.
 */
#include "web/web_router.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>

#include "assist/tool_search_engine.h"
#include "base/error_result.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "browser/downloads.h"
#include "browser/emulation_controls.h"
#include "browser/network_capture.h"
#include "browser/page_scan_calls.h"
#include "browser/tab_control.h"
#include "platform/human_gate.h"
#include "web/chrome_page_actions.h"
#include "web/safari_actions.h"

namespace vexa {
namespace {

using base::error;

// The first of the keys present as a string; a later key is read only when
// the earlier ones are absent or of another type.
std::optional<std::string> firstText(const json& arguments, std::initializer_list<std::string_view> keys) {
  // An empty string counts as present, so {"subaction": "", "op": "set_dir"} gives "" and op is
  // not read.
  for (auto key : keys)
    if (auto text = base::textField(arguments, key)) return text;
  return std::nullopt;
}

bool isSearch(const std::string& action) {
  return action == "search" || action == "search_available_tools" || action == "find_tool";
}

std::vector<std::string> stringsOf(const json& arguments, std::string_view key) {
  // A list is taken whole or not at all: ["a", 1] is not a list of texts and reads as empty,
  // unlike headersOf, which drops single entries.
  return base::textListField(arguments, key).value_or(std::vector<std::string>{});
}

std::map<std::string, std::string> headersOf(const json& arguments) {
  std::map<std::string, std::string> headers;
  // Values that are not strings are dropped one at a time: {"X-A": "1", "X-B": 2} keeps X-A alone,
  // and a missing object gives an empty map.
  if (const json* object = base::objectField(arguments, "headers"))
    for (auto& [name, value] : object->items())
      if (value.is_string()) headers[name] = value.get<std::string>();
  return headers;
}

// Words split at runs of Unicode white space, line breaks included.
size_t wordCount(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  size_t words = 0;
  bool inWord = false;
  for (int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(s, at, length, c);
    // U8_NEXT moves at forward and gives a negative value for a malformed sequence, which counts
    // here as part of a word.
    bool space = c >= 0 && u_isUWhiteSpace(c);
    // A word is counted at its first character, so leading, trailing and repeated spaces add
    // nothing: "  add to cart  " gives 3.
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

json noWebSession(const std::string& action) {
  return {{"error", "web " + action + " has no active web session."},
          {"fix",
           "Call `web { action: \"start\", browser: \"chrome\" | \"safari\", intent: \"...\" }` first. Optional: "
           "`target_id` to pin a saved tab, `url` to navigate on start."},
          {"reason", "no_web_session"}};
}

}  // namespace

WebRouter::WebRouter(WebServices services, HumanGate& gate)
    : gate_(gate), services_(std::make_shared<const WebServices>(std::move(services))) {}

std::shared_ptr<const WebServices> WebRouter::services() { return services_; }

json WebRouter::handle(const json& arguments) {
  std::string action = base::textField(arguments, "action").value_or("");
  // Answered before anything would start the browser for nothing.
  if (action.empty()) return error("web: 'action' is required, for example start, navigate, scan, click or end");
  if (action == "start") return startSession(arguments);
  if (action == "end") return endSession(arguments);

  auto s = services();
  std::string browser = chooseBrowser(base::textField(arguments, "browser"));
  if (action == "tabs") return tabsAction(arguments);
  if (isSearch(action)) return searchAction(arguments);

  // The stages below run only for an open session or an exempt action, so this check must stay
  // ahead of them.
  if (auto refused = sessionCheck(action, browser, *s)) return *refused;
  if (auto answer = gateAction(action, arguments, *s)) return *answer;
  if (auto answer = bridgeAction(action, arguments, *s)) return *answer;
  return pageAction(action, browser, arguments, *s);
}

json WebRouter::searchAction(const json& arguments) {
  auto query = base::textField(arguments, "query");
  if (!query || query->empty()) return error("missing 'query' for search");
  std::optional<float> minScore;
  if (auto number = base::numberField(arguments, "min_score")) minScore = static_cast<float>(*number);
  // A top_k that is not a whole number, such as the text "5", falls back to 10.
  int64_t topK = base::wholeNumberField(arguments, "top_k").value_or(10);
  auto s = services();
  if (!s->toolSearch) return notBuilt("search (the tool search)");
  return s->toolSearch->search(*query, topK, base::textField(arguments, "container"),
                               base::textField(arguments, "tool_type"), minScore);
}

// Returns nothing when the action may go on, else the refusal. An open session is not tested
// again; a connected automation Chrome opens it, even when the call names Safari. Only a call
// meant for chrome may launch the browser, and a launch without an error must still show a
// connection before the session opens.
std::optional<json> WebRouter::sessionCheck(const std::string& action, const std::string& browser,
                                            const WebServices& s) {
  if (action == "cdp_targets" || action == "gate_status" || isActive_) return std::nullopt;
  if (chromeConnected(s)) {
    isActive_ = true;
    return std::nullopt;
  }
  if (browser == "chrome") {
    json launched = launchOf(s, std::nullopt, false);
    if (!launched.contains("error") && chromeConnected(s)) {
      Log::info("web-router", "Auto-recovered web session: reattached to live Chrome on :9222");
      isActive_ = true;
      return std::nullopt;
    }
  }
  return noWebSession(action);
}

std::optional<json> WebRouter::gateAction(const std::string& action, const json& arguments, const WebServices& s) {
  if (action == "await_human") {
    std::string reason = firstText(arguments, {"reason", "query"}).value_or("human_required");
    std::string prompt = firstText(arguments, {"prompt", "intent"})
                             .value_or("Vexa needs you to handle this step. Let me know when you're done.");
    // A url given as a string, even an empty one, wins over the address of Chrome's page.
    auto url = base::textField(arguments, "url");
    if (!url) url = chromePageUrl(s);
    return gate_.request(reason, prompt, firstText(arguments, {"hint", "text"}), url);
  }
  if (action == "resume") return gate_.resume(base::textField(arguments, "prompt_id"));
  if (action == "gate_status") return gate_.status();
  return std::nullopt;
}

std::optional<json> WebRouter::bridgeAction(const std::string& action, const json& arguments,
                                            const WebServices& s) {
  if (action == "har_start" || action == "cdp_network_start") {
    if (!s.networkCapture) return notBuilt(action + " (network capture)");
    return s.networkCapture->start();
  }
  if (action == "har_stop" || action == "cdp_network_stop") {
    if (!s.networkCapture) return notBuilt(action + " (network capture)");
    return s.networkCapture->stop();
  }
  if (action == "cdp_launch") return launchOf(s, firstText(arguments, {"url", "path"}), false);
  if (auto answer = tabAction(action, arguments, s)) return *answer;
  if (action == "dialog") {
    // The decision is compared in lower case, and a missing or non-text one means accept. An
    // unknown word is refused with its lower-case form, so LATER is reported as 'later'.
    std::string decision = base::unicodeLower(base::textField(arguments, "decision").value_or("accept"));
    bool accept = decision == "accept" || decision == "ok" || decision == "yes" || decision == "true";
    bool dismiss = decision == "dismiss" || decision == "cancel" || decision == "no" || decision == "false";
    if (!accept && !dismiss)
      return error("dialog: 'decision' must be 'accept' or 'dismiss' (got '" + decision + "')");
    if (!s.tabs) return notBuilt("dialog (JavaScript dialogs)");
    return s.tabs->handleDialog(accept, firstText(arguments, {"text", "value", "prompt_text"}));
  }
  if (action == "emulate") {
    if (!s.emulation) return notBuilt("emulate (device emulation)");
    // An absent clear and a false one both compare unequal to true, so the call goes on to set
    // values; with clear true, the other arguments are ignored.
    if (base::booleanArgument(arguments, "clear") == true) return s.emulation->clearEmulation();
    return s.emulation->setEmulation(base::wholeNumberField(arguments, "width"),
                                     base::wholeNumberField(arguments, "height"), base::decimalField(arguments, "dpr"),
                                     base::textField(arguments, "user_agent"),
                                     base::booleanArgument(arguments, "mobile"));
  }
  if (action == "intercept") {
    if (!s.emulation) return notBuilt("intercept (request interception)");
    if (base::booleanArgument(arguments, "clear") == true) return s.emulation->clearInterception();
    return s.emulation->setInterception(stringsOf(arguments, "block"), stringsOf(arguments, "allow"),
                                        headersOf(arguments));
  }
  if (action == "downloads") {
    std::string subaction = firstText(arguments, {"subaction", "op"}).value_or("list");
    if (subaction == "set_dir") {
      auto dir = base::textField(arguments, "dir");
      if (!dir || dir->empty()) return error("downloads set_dir requires 'dir' (absolute path; ~ expanded)");
      if (!s.downloads) return notBuilt("downloads set_dir (the downloads folder)");
      return s.downloads->setDirectory(*dir);
    }
    // An empty subaction also lists, since value_or above fills in only an absent one.
    if (subaction == "list" || subaction.empty()) {
      if (!s.downloads) return notBuilt("downloads list (the downloads listing)");
      return s.downloads->list();
    }
    return error("downloads: unknown subaction '" + subaction + "'. Supported: list, set_dir.");
  }
  return std::nullopt;
}

std::optional<json> WebRouter::tabAction(const std::string& action, const json& arguments, const WebServices& s) {
  static const std::set<std::string> names = {"cdp_close", "cdp_targets", "cdp_switch", "cdp_new_tab", "close_tab",
                                              "cdp_adopt"};
  if (!names.contains(action)) return std::nullopt;
  // The argument checks come first: a refusal needs no tabs.
  if (action == "cdp_switch" && !base::textField(arguments, "target_id"))
    return error("cdp_switch requires 'target_id'");
  auto pattern = firstText(arguments, {"url_pattern", "url"});
  if (action == "cdp_adopt" && (!pattern || pattern->empty()))
    return error("cdp_adopt requires 'url_pattern' (substring match on an existing tab's URL)");
  if (!s.tabs) return notBuilt(action + " (the automation Chrome's tab operations)");
  TabControl& tabs = *s.tabs;
  if (action == "cdp_close") return tabs.disconnect();
  if (action == "cdp_targets") return tabs.listTargets();
  if (action == "cdp_switch") return tabs.switchTarget(*base::textField(arguments, "target_id"));
  if (action == "cdp_new_tab") return tabs.newTab(firstText(arguments, {"url", "path"}));
  if (action == "close_tab") return tabs.closeTab(base::textField(arguments, "target_id"), pattern);
  // Only cdp_adopt gets here: names has let six actions in, and the five others have returned. Its
  // pattern was checked above, so the dereference yields a non-empty text.
  return tabs.adoptTarget(*pattern);
}

// Picks the page's browser in this order: the DevTools bridge when the call means chrome or names
// a target and that bridge runs, then Safari, then the answer given without a bridge. A named
// target never launches the automation Chrome; without one, chrome is launched first when it is
// not running.
json WebRouter::pageAction(const std::string& action, const std::string& browser, const json& arguments,
                           const WebServices& s) {
  auto target = base::textField(arguments, "target");
  bool hasTarget = target && !target->empty();
  auto bridge = targetBridge(arguments);
  bool devTools = browser == "chrome" || hasTarget;
  // A failed start shows below, as the fallback's answer.
  if (browser == "chrome" && !hasTarget && !chromeRunning(s)) launchOf(s, std::nullopt, false);
  // isRunning is asked after the launch above, so a browser that has just come up can serve this
  // same call.
  if (devTools && s.scans && s.scans->isRunning(*bridge))
    return chrome_page_actions::run(s, *bridge, action, arguments);
  if (browser == "safari") return safari_actions::run(*this, s, action, arguments);
  return chrome_page_actions::withoutBridge(s, action);
}

// Only the two exact names decide by themselves, in any letter case. Any other word, such as auto
// or firefox, is settled by the attached app: com.apple.Safari gives safari, everything else
// chrome.
std::string WebRouter::chooseBrowser(const std::optional<std::string>& browser) {
  std::string chosen = base::unicodeLower(browser.value_or("auto"));
  if (chosen == "safari" || chosen == "chrome") return chosen;
  auto s = services();
  if (attachedAppOf(*s) == "com.apple.Safari") return "safari";
  return "chrome";
}

// A target that names no bridge is not an error; the current bridge is used, as for an empty or
// missing one.
std::shared_ptr<CDPBridge> WebRouter::targetBridge(const json& arguments) {
  if (auto target = base::textField(arguments, "target"); target && !target->empty())
    if (auto bridge = CDPBridge::forApp(*target)) return bridge;
  return CDPBridge::current();
}

std::optional<json> WebRouter::checkPurposeWords(const std::string& purpose) {
  size_t words = wordCount(purpose);
  // Six words pass and seven are refused; the count is also sent back in word_count.
  if (words <= 6) return std::nullopt;
  return json{
      {"error", "purpose too verbose (" + std::to_string(words) + " words, max 6)."},
      {"hint",
       "Use 2-4 content words naming the target. Good: 'car values', 'admissions', 'add to cart', 'running shoes "
       "size 10', 'track package'. Bad: 'find admissions information for prospective undergraduate students'. The "
       "embedding ranks terse labels best against terse queries — verbose phrases score below the 0.80 confidence "
       "floor even when the right element exists in the pool."},
      {"received_purpose", purpose},
      {"word_count", words},
      {"max_word_count", 6},
      {"reason", "purpose_too_verbose"}};
}

// The whole map is exchanged under the lock, so a name from an earlier scan is not found unless
// the new map has it too, and a lookup sees either the old set or the new one.
void WebRouter::replaceSafariAgentNames(std::map<std::string, int64_t> nameToId) {
  std::lock_guard guard(safariNamesLock_);
  safariAgentNameToId_ = std::move(nameToId);
}

std::optional<int64_t> WebRouter::safariAgentId(const std::string& toolName) {
  std::lock_guard guard(safariNamesLock_);
  auto it = safariAgentNameToId_.find(toolName);
  if (it == safariAgentNameToId_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vexa
