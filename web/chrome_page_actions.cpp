/*
 * Runs one named web action on the page behind a CDPBridge. run() packs the services, the bridge
 * with its input, tab and viewport parts, and the arguments into a Call, finds the action's row in
 * a table and passes the Call to its handler. Handlers check their arguments first and then
 * delegate to the page scans, the input, the tabs or the viewport; a missing argument or service
 * is answered with JSON instead of a call. Handlers that may set off the page's own code are
 * wrapped so that dialogs are watched meanwhile. The remaining functions build the scan query and
 * the page scripts, and answer for the case without a bridge.
 */
#include "web/chrome_page_actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <thread>
#include <vector>

#include "assist/note_embedding_engine.h"
#include "assist/suggest_next.h"
#include "assist/tool_executor.h"
#include "base/error_result.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "base/url.h"
#include "browser/cdp_bridge.h"
#include "browser/page_scan_calls.h"
#include "browser/tab_control.h"
#include "browser/trusted_input.h"
#include "browser/viewport_reading.h"
#include "filter/page_state_reader.h"
#include "filter/scan_filter.h"
#include "resources/resource.h"
#include "web/screenshot_capture.h"
#include "web/web_router.h"

namespace vexa::chrome_page_actions {
namespace {

using Text = WebServices::Text;

using base::error;

// The arguments of one call, read by key with an expected JSON type (a
// boolean also as the number 0 or 1): a value of another type counts as
// absent. In a chain of keys the first one present wins, even with an empty
// text.
class Args {
 public:
  // Keeps a reference, so the JSON passed in must outlive this object.
  explicit Args(const json& arguments) : all(arguments) {}
  const json& all;

  Text text(std::initializer_list<std::string_view> keys) const {
    // With the keys "value" and "text", {"value": 5, "text": "a"} gives "a", while {"value": "",
    // "text": "a"} gives the empty text.
    for (auto key : keys)
      if (auto value = base::textField(all, key)) return value;
    return std::nullopt;
  }
  // The fallback stands in only for an absent text. An empty one is returned as it is, so an empty
  // "button" does not become "left".
  std::string textOr(std::initializer_list<std::string_view> keys, std::string fallback = "") const {
    return text(keys).value_or(std::move(fallback));
  }
  std::optional<int64_t> integer(std::initializer_list<std::string_view> keys) const {
    for (auto key : keys)
      if (auto value = base::wholeNumberField(all, key)) return value;
    return std::nullopt;
  }
  std::optional<bool> boolean(std::string_view key) const { return base::booleanArgument(all, key); }
  // Returns a copy, and an empty object when no key holds one, so callers need only test empty().
  // A first key holding {} still wins over a filled second one.
  json object(std::initializer_list<std::string_view> keys) const {
    for (auto key : keys)
      if (const json* value = base::objectField(all, key)) return *value;
    return json::object();
  }
  std::vector<std::string> texts(std::string_view key) const {
    return base::textListField(all, key).value_or(std::vector<std::string>{});
  }
  // A number of any kind, truncated toward zero; beyond 2^53 it is clamped,
  // where a distance in pixels has long stopped meaning anything.
  std::optional<int64_t> truncated(std::string_view key) const {
    auto value = base::numberField(all, key);
    // NaN has to go before the clamp, which would let it through to a cast with no defined result.
    // After the clamp the value fits an int64_t: -3.7 gives -3, and 1e300 gives 9007199254740992.
    if (!value || std::isnan(*value)) return std::nullopt;
    constexpr double kLimit = 9007199254740992.0;
    return static_cast<int64_t>(std::trunc(std::clamp(*value, -kLimit, kLimit)));
  }
};

// Treats absent and empty alike. A handler that must accept an empty text, as fill does, tests the
// optional itself.
bool nonEmpty(const Text& text) { return text && !text->empty(); }

// Spaces and tabs only: line breaks stay.
std::string trimmedBlanks(const Text& text) {
  return text ? std::string(base::trimmed(*text, base::kBlanks)) : std::string();
}

// A JSON value as a JavaScript literal: every character outside ASCII is an
// escape, so nothing in the text can end the literal or the script.
std::string literal(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

struct PageState {
  std::string url;
  std::string title;
};

PageState pageState(CDPBridge& bridge) {
  auto page = bridge.currentPage();
  return PageState{std::move(page.url), std::move(page.title)};
}

std::optional<int64_t> toolElementId(CDPBridge& bridge, const std::string& name) {
  auto id = bridge.pageScans().pageToolElementId(name);
  return id ? std::optional<int64_t>(*id) : std::nullopt;
}

// A text that is wholly a decimal integer, sign allowed.
std::optional<int64_t> decimalInteger(const std::string& text) {
  size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // At least one digit has to follow the sign, and 18 digits fit an int64_t, so std::stoll cannot
  // overflow. "-12" gives -12, while "+", "4x" and a text of 19 digits give nothing.
  if (at >= text.size() || text.size() - at > 18) return std::nullopt;
  for (size_t i = at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  return std::stoll(text);
}

// Holds references, as its Args does, so it is valid only while run() is on the stack. A handler
// must not keep it for later work.
struct Call {
  const WebServices& s;
  CDPBridge& bridge;
  PageInput& input;
  TabControl& tabs;
  ViewportReader& viewport;
  const std::string& action;
  Args args;

  json notBuiltOperation(std::string_view operation) const {
    return notBuilt("web " + action + " (the page agent's " + std::string(operation) + ")");
  }
  // The page scans' answer on this bridge, or the not-built answer.
  template <class R, class... P, class... A>
  json scans(R (PageScanCalls::*operation)(CDPBridge&, P...), std::string_view name, A&&... a) const {
    // The null check comes before the member pointer is used, so handlers that go through here
    // need no check of their own. The arguments follow the operation's order after the bridge and
    // may convert to its parameter types.
    if (!s.scans) return notBuiltOperation(name);
    return (s.scans->*operation)(bridge, std::forward<A>(a)...);
  }
};

json filtered(const Call& c, const json& raw, const std::string& element, const std::string& query) {
  // Without a filter the raw answer is passed back unchanged, so a scan does not depend on this
  // service.
  return c.s.scanFilter ? c.s.scanFilter->filterScanResponseWithContext(raw, element, query) : raw;
}

// ---- scan, navigation, reading and element actions ----

constexpr std::string_view kScanHint =
    "`element`: kind of web element (button | input | link | card | dropdown | checkbox | tab). `purpose`: 2-4 "
    "content words naming the target element (not a sentence). Example: web { action: \"scan\", element: \"link\", "
    "purpose: \"product details\" } or `purpose: \"running shoes size 10\"`. For content-ranked paragraphs use web { "
    "action: \"content\", search_phrase: \"...\" }.";

constexpr std::string_view kNavigateHint =
    "to scan the destination page, pass `element` (button|input|link|card|...) and `purpose` (2-4 content words "
    "naming the target, e.g. 'running shoes', 'admissions', 'add to cart'). Or call `web { action: \"content\", "
    "search_phrase: \"...\" }` for ranked paragraphs.";

json inject(const Call&) {
  // Needs nothing from the page: a handler only runs once there is a bridge, so the answer is
  // constant.
  return {{"status", "ready"}, {"transport", "cdp"}, {"note", "CDP connected to isolated Chrome."}};
}

json scan(const Call& c) {
  std::string element = trimmedBlanks(c.args.text({"element"}));
  // Comes before the check of the purpose, so a form in any letter case is answered with its
  // schema and needs no purpose.
  if (base::unicodeLower(element) == "form") return c.scans(&PageScanCalls::formSchema, "formSchema");
  std::string purpose = trimmedBlanks(c.args.text({"purpose"}));
  if (element.empty() || purpose.empty())
    return {{"error", "scan requires 'element' and 'purpose'."}, {"hint", std::string(kScanHint)}};
  if (auto refused = WebRouter::checkPurposeWords(purpose)) return *refused;
  // The title and address are read now because they become part of the query, which both the page
  // summary and the filter receive.
  auto page = pageState(c.bridge);
  std::string query = scanQuery(element, purpose, page.title, page.url);
  json result = filtered(c, c.scans(&PageScanCalls::pageSummary, "pageSummary", Text(query)), element, query);
  if (c.s.notes) {
    // The site is worked out from the arguments and the scan's result, which is why this follows
    // the scan. With no site the target is the empty text, and loading and matching still run with
    // it.
    std::string target = NoteEmbeddingEngine::siteTarget(c.args.all, result).value_or("");
    c.s.notes->loadTips(target);
    auto tips = c.s.notes->matchTips(target, purpose, 2, 0.6f);
    // The key is left out when nothing matched, so a caller does not meet an empty list.
    if (!tips.empty()) result["hints"] = tips;
  }
  return result;
}

json navigate(const Call& c) {
  auto path = c.args.text({"path"});
  if (!nonEmpty(path)) return error("navigate requires 'path'");
  json nav = c.tabs.navigate(*path, c.args.boolean("new_tab").value_or(false));
  // Stops here because the page state read below would not describe the requested page.
  if (nav.contains("error")) return nav;
  std::string element = trimmedBlanks(c.args.text({"element"}));
  std::string purpose = trimmedBlanks(c.args.text({"purpose"}));
  json result;
  // The scan of the destination is optional. If either word is missing, the call still succeeds
  // and only adds a hint on how to ask for one.
  if (element.empty() || purpose.empty()) {
    auto page = pageState(c.bridge);
    result = {{"status", "navigated"}, {"path", *path}, {"url", page.url}, {"title", page.title},
              {"hint", std::string(kNavigateHint)}};
    if (nav.contains("target_id")) result["target_id"] = nav["target_id"];
  } else {
    if (auto refused = WebRouter::checkPurposeWords(purpose)) return *refused;
    auto page = pageState(c.bridge);
    std::string query = scanQuery(element, purpose, page.title, page.url);
    result = filtered(c, c.scans(&PageScanCalls::pageSummary, "pageSummary", Text(query)), element, query);
    // Set after the scan so that it replaces any status the scan gave; an error from the scan
    // stays beside it.
    result["status"] = "navigated";
    result["path"] = *path;
  }
  // Both branches build a new result, so the gate has to be carried over from the navigation's
  // answer. The comparison is between JSON values, so a text "true" does not count.
  if (auto it = nav.find("gate_detected"); it != nav.end() && *it == true) {
    result["gate_detected"] = true;
    if (nav.contains("gate")) result["gate"] = nav["gate"];
  }
  return result;
}

json action(const Call& c) {
  auto name = c.args.text({"tool_name"});
  if (!name) return error("missing 'tool_name'");
  if (!c.s.scans) return c.notBuiltOperation("executeTool");
  auto intent = c.args.text({"intent"});
  std::string sessionIntent = sessionIntentOf(c.s);
  // The page's tools are tried first, so a page tool that succeeds wins over a native one with the
  // same name.
  json r = c.s.scans->executeTool(c.bridge, *name, c.args.all);
  if (!r.contains("error")) {
    if (c.s.suggest) {
      // Has to come before addSuggestion, which works on the refreshed answer. Keys of the
      // suggestion then replace keys of the same name in the answer.
      r = c.s.suggest->refreshAfterFill(r, *name);
      json added = c.s.suggest->addSuggestion("web action", r, intent, sessionIntent);
      if (added.is_object())
        for (auto& [key, value] : added.items()) r[key] = value;
    }
    if (name->starts_with("fill_"))
      r["vision_click"] =
          "If a dropdown appeared, use `web { action: \"vision_click\", search_phrase: \"option text\" }` to select "
          "from it.";
    // Asked after the tool has run, since the tool may have opened the dialog. The row for this
    // action is not wrapped by watched(), so the dialog is reported here.
    if (auto dialog = c.s.scans->pendingDialogInfo(c.bridge)) r["pending_dialog"] = *dialog;
    return r;
  }
  // Reached only when the page run gave an error. If the native session has scanned a tool of this
  // name, its answer replaces that error.
  if (c.s.nativeSession && c.s.foundTools && c.s.nativeSession->hasScannedTool(*name))
    return c.s.foundTools->execute(*name, c.args.all, sessionIntent, intent);
  // The page's own error stays in the answer and the hint is set beside it.
  r["hint"] = "Tool '" + *name +
              "' isn't in the current browser catalog. If it's from a native AX session, dispatch via `execute { "
              "tool: \"" +
              *name + "\", value?: ... }` — that path tries native AX, CDP, and shortcuts in order.";
  return r;
}

json content(const Call& c) {
  // `goal` is read only when `search_phrase` holds no text at all; an empty `search_phrase` still
  // hides it.
  return c.scans(&PageScanCalls::content, "content", c.args.text({"container"}),
                 c.args.integer({"timeout_ms"}).value_or(2000), c.args.text({"url"}), c.args.text({"title"}),
                 c.args.text({"search_phrase", "goal"}), c.args.integer({"top_k"}).value_or(5));
}

json waitFor(const Call& c) {
  return c.scans(&PageScanCalls::waitFor, "waitFor", c.args.text({"selector"}), c.args.text({"text"}),
                 c.args.text({"url_contains", "url"}), c.args.integer({"timeout_ms"}).value_or(5000));
}

json ocrShadow(const Call& c) { return c.viewport.ocrShadow(); }

json read(const Call& c) {
  // An absent container is passed on here, whereas drill refuses it. The default for `top_k` also
  // differs: 10 here and 7 there.
  return c.scans(&PageScanCalls::readContainer, "readContainer", c.args.text({"container_id", "container"}),
                 c.args.text({"intent"}), c.args.integer({"top_k", "topK"}).value_or(10));
}

json drill(const Call& c) {
  auto container = c.args.text({"container_id", "container"});
  if (!nonEmpty(container))
    return error(
        "drill requires 'container_id' from a prior containers[] entry (use the ax_node_id from a source: \"ax\" "
        "entry)");
  return c.scans(&PageScanCalls::drill, "drill", *container, c.args.text({"intent"}),
                 c.args.integer({"top_k", "topK"}).value_or(7));
}

// Makes the handlers for click, hover and focus, which differ only in the verb and the refusal.
// The lambda captures copies because the handler stays in the table long after these parameters
// are gone.
std::function<json(const Call&)> nodeAction(std::string verb, std::string missing) {
  return [verb, missing](const Call& c) {
    auto node = c.args.text({"ax_node_id", "node_id"});
    if (!nonEmpty(node)) return error(missing);
    return c.input.actOnAXNode(*node, verb, Text(), false);
  };
}

json evaluate(const Call& c) {
  auto code = c.args.text({"code", "expression", "js"});
  if (!nonEmpty(code)) return error("evaluate requires 'code' (JS expression).");
  return c.scans(&PageScanCalls::evaluate, "evaluate", *code);
}

// Finds the element in three steps: a whole number in `vexa_id`, then the same key as decimal
// text, then `tool_name` looked up in the current scan. The code is trimmed only to detect a blank
// one and is passed on as written.
json runJs(const Call& c) {
  std::string code = c.args.textOr({"code"});
  if (base::trimmed(code).empty())
    return error("run_js requires 'code' (JS expression); `el` is bound to the scan-targeted element.");
  std::optional<int64_t> id = c.args.integer({"vexa_id"});
  // "42" works like 42, while a text such as "btn" leaves the id unset and the search goes on with
  // `tool_name`.
  if (!id)
    if (auto text = c.args.text({"vexa_id"})) id = decimalInteger(*text);
  if (!id) {
    auto name = c.args.text({"tool_name"});
    if (nonEmpty(name)) {
      id = toolElementId(c.bridge, *name);
      // A name was given but the scan does not hold it, so the answer asks for a new scan instead
      // of naming a missing argument.
      if (!id)
        return error("run_js: tool_name '" + *name +
                     "' not found in current scan pool. Re-scan and use the vexa_id from a suggestion.");
    }
  }
  if (!id)
    return error("run_js requires 'vexa_id' (int, from scan suggestion) or 'tool_name' (from scan suggestion).");
  return c.scans(&PageScanCalls::exec, "exec", *id, code);
}

// ---- rows, input, forms, pointer and scrolling ----

json clickRow(const Call& c) {
  json match = c.args.object({"match", "fields"});
  auto index = c.args.integer({"index", "nth"});
  // One of the two is enough, and both are passed on when given. An empty match object counts as
  // absent, so {"match": {}} without an index is refused.
  if (match.empty() && !index)
    return {{"error", "click_row requires 'match'/'fields' (header:value) or 'index' (1-based row number)"},
            {"example",
             "web { action: \"click_row\", index: 1 } or web { action: \"click_row\", match: {\"Name\": \"Polvin\"} "
             "}"}};
  return c.input.clickRow(c.args.text({"selector"}), match, c.args.text({"column"}), index);
}

json switchTab(const Call& c) {
  // The first key holding a text decides even when it is empty: {"name": "", "tab": "Info"} is
  // refused.
  std::string name = c.args.textOr({"name", "tab", "text", "value"});
  if (name.empty())
    return {{"error", "switch_tab requires a tab name (in-page tab widget, not a browser tab)."},
            {"hint",
             "To switch browser tabs use `web { action: \"cdp_switch\", target_id: ... }` or `web { action: "
             "\"navigate\", path: url }`."}};
  return c.input.switchTab(name);
}

json bringToFront(const Call& c) { return c.input.bringToFront(); }

json paste(const Call& c) {
  auto text = c.args.text({"text", "value"});
  if (!nonEmpty(text)) return error("paste requires 'text'");
  return c.input.paste(*text);
}

json fill(const Call& c) {
  auto value = c.args.text({"value", "text"});
  // Tests presence only, so an empty value is accepted, unlike in type_keys.
  if (!value) return error("fill requires 'value'");
  std::string node = c.args.textOr({"ax_node_id", "node_id"});
  // Without a node id the text is typed, and `selector` and `clear` apply. With one, those two are
  // not read and `insert_text` applies instead.
  if (node.empty())
    return c.input.typeKeys(*value, c.args.text({"selector"}), c.args.boolean("clear").value_or(true));
  return c.input.actOnAXNode(node, "fill", value, c.args.boolean("insert_text").value_or(false));
}

json typeKeys(const Call& c) {
  auto text = c.args.text({"value", "text"});
  if (!nonEmpty(text)) return error("type_keys requires 'value' or 'text'");
  return c.input.typeKeys(*text, c.args.text({"selector"}), c.args.boolean("clear").value_or(true));
}

json key(const Call& c) {
  auto key = c.args.text({"key"});
  if (!nonEmpty(key)) return error("key requires 'key'");
  return c.input.pressKey(*key, c.args.boolean("shift").value_or(false));
}

// The answer of a page script that ran but could not do its work: its own
// JSON, which carries the reason under "error".
std::optional<json> scriptFailure(const json& evaluated) {
  // The script's answer arrives as text under "result", one level below the evaluation's own keys,
  // so a check for "error" on the outside would miss it. {"result": "{\"error\": \"no match\"}"}
  // gives {"error": "no match"}; a result that is no object, or whose error is not a text, counts
  // as no failure.
  auto text = base::textField(evaluated, "result");
  if (!text) return std::nullopt;
  auto answer = base::parseJson(*text);
  if (!answer || !answer->is_object() || !base::textField(*answer, "error")) return std::nullopt;
  return answer;
}

// A select script's failure is the call's error, not a success that holds one.
json selectAnswer(json evaluated) {
  if (auto failure = scriptFailure(evaluated)) return *failure;
  return evaluated;
}

json options(const Call& c) {
  auto selector = c.args.text({"selector"});
  if (!nonEmpty(selector)) return error("options requires 'selector' for the <select>");
  return selectAnswer(c.scans(&PageScanCalls::evaluate, "evaluate", optionListScript(*selector)));
}

json selectOption(const Call& c) {
  auto selector = c.args.text({"selector"});
  if (!nonEmpty(selector)) return error("select_option requires 'selector' for the <select>");
  auto text = c.args.text({"text", "value"});
  if (!nonEmpty(text)) return error("select_option requires 'text' or 'value' (option label or value)");
  return selectAnswer(c.scans(&PageScanCalls::evaluate, "evaluate", optionSelectScript(*selector, *text)));
}

json selectRows(const Call& c) {
  json match = c.args.object({"match", "fields"});
  // An empty object is refused as well, because without a condition nothing says which rows are
  // meant.
  if (match.empty()) return error("select_rows requires 'match' or 'fields' object");
  return c.input.selectRows(c.args.text({"selector"}), match, c.args.boolean("checked").value_or(true));
}

json screenshot(const Call& c) {
  // The bridge's own picture comes first. The capture service is asked only if that failed, and
  // without the service the failed answer goes back with its error.
  json shot = c.viewport.screenshot();
  if (!shot.contains("error")) return shot;
  if (!c.s.screenshots) return shot;
  // An Electron page that failed is not replaced by the automation
  // Chromium's page: that would be a picture of another application.
  return c.s.screenshots->capture(c.bridge.role.isChrome());
}

json scroll(const Call& c) {
  // Checked here because this handler calls the scans directly, twice, and merges both answers
  // instead of returning one.
  if (!c.s.scans) return c.notBuiltOperation("evaluate");
  ScrollRequest request;
  // Comparing the optional with true makes an absent value count as false.
  request.smooth = c.args.boolean("smooth") == true;
  request.amount = base::unicodeLower(c.args.textOr({"amount"}));
  // The 400 applies only when `dy` is absent or not a number; an explicit 0 stays 0.
  request.dy = c.args.truncated("dy").value_or(400);
  request.dx = c.args.truncated("dx").value_or(0);
  request.selector = c.args.text({"selector"});
  request.text = c.args.text({"text"});
  // A selector goes before a text, and a text before the amount. scrollScript() picks the kind by
  // the same rule, and the two must agree for the reported kind to be the one the script was
  // given.
  std::string kind = nonEmpty(request.selector) ? "selector" : nonEmpty(request.text) ? "text" : "amount";

  json first = c.s.scans->evaluate(c.bridge, scrollScript(request));
  // A smooth scroll goes on after the script has returned. Without the pause the position read
  // next could be one from the middle of the movement.
  if (request.smooth) std::this_thread::sleep_for(std::chrono::milliseconds(400));
  json second = c.s.scans->evaluate(c.bridge, "window.scrollY");

  json result = {{"status", "scrolled"}, {"kind", kind}, {"smooth", request.smooth}};
  // Echoes what was given, even an empty text: an empty selector with the text "Prices" reports
  // the kind "text" beside the empty selector.
  if (request.selector) result["selector"] = *request.selector;
  if (request.text) result["text"] = *request.text;
  if (!request.amount.empty()) result["amount"] = request.amount;
  if (first.contains("result")) result["jsResult"] = first["result"];
  if (second.contains("result")) result["scroll_y"] = second["result"];
  // A scroll that found nothing or threw says why beside its status.
  if (auto thrown = first.find("error"); thrown != first.end())
    result["error"] = thrown->is_string() ? thrown->get<std::string>() : thrown->dump();
  else if (auto failure = scriptFailure(first))
    result["error"] = (*failure)["error"];
  return result;
}

json clickAt(const Call& c) {
  auto x = c.args.integer({"x"}), y = c.args.integer({"y"});
  // Tests presence and not the value, since 0 is a valid coordinate.
  if (!x || !y) return error("click_at requires 'x' and 'y' coordinates");
  return c.input.clickAt(*x, *y, c.args.textOr({"button"}, "left"), c.args.integer({"clicks"}).value_or(1),
                         c.args.texts("modifiers"));
}

json drag(const Call& c) {
  auto fromX = c.args.integer({"from_x"}), fromY = c.args.integer({"from_y"});
  auto toX = c.args.integer({"to_x"}), toY = c.args.integer({"to_y"});
  // All four must be present, and 0 is valid for each, so the optionals are tested and not their
  // numbers.
  if (!fromX || !fromY || !toX || !toY) return error("drag requires from_x, from_y, to_x, to_y (viewport pixels)");
  return c.input.drag(*fromX, *fromY, *toX, *toY, c.args.integer({"steps"}).value_or(10),
                      c.args.textOr({"button"}, "left"), c.args.texts("modifiers"));
}

json clickByText(const Call& c) {
  auto text = c.args.text({"text", "value"});
  if (!nonEmpty(text)) return error("click_by_text requires 'text' (visible button/card text).");
  return c.input.clickByText(*text);
}

json clickBySelector(const Call& c) {
  auto selector = c.args.text({"selector"});
  if (!nonEmpty(selector)) return error("click_by_selector requires 'selector' (CSS selector)");
  auto text = c.args.text({"text"});
  json result = c.input.clickBySelector(*selector, text);
  // With no status text the optional is empty and unequal to "not_found", so other answers pass
  // unchanged. The hint offers the given text, or the selector when there was none.
  if (base::textField(result, "status") == "not_found")
    result["hint"] = "Element not found in DOM. Try `web { action: \"vision_click\", search_phrase: \"" +
                     text.value_or(*selector) + "\" }` to click by screenshot OCR.";
  return result;
}

json describe(const Call& c) {
  return c.viewport.describePage(c.args.boolean("include_image").value_or(false));
}

json toolCatalog(const Call& c) { return c.scans(&PageScanCalls::toolCatalog, "toolCatalog"); }

json visionClick(const Call& c) {
  auto phrase = c.args.text({"search_phrase", "goal"});
  if (!nonEmpty(phrase))
    return error("vision_click requires 'search_phrase' — visible text to find and click on screen.");
  // A `near_text` of blanks only is treated as absent, so the search is not tied to an empty text.
  Text nearText;
  if (auto near = c.args.text({"near_text"})) {
    std::string trimmed = trimmedBlanks(near);
    if (!trimmed.empty()) nearText = trimmed;
  }
  // The service is handed on by reference, so a null pointer has to be ruled out before it is
  // dereferenced below.
  if (!c.s.embeddings) return notBuilt("web vision_click (the ranking of the screen's texts)");
  return c.input.visionClick(*phrase, c.args.text({"near_container_id", "container_id"}), nearText,
                             c.args.boolean("dry_run").value_or(false), *c.s.embeddings);
}

json state(const Call& c) {
  // The framework readers work on the automation Chromium, whichever bridge
  // the call chose.
  if (!c.s.pageState) return notBuilt("web state (the page-state readers)");
  return c.s.pageState->read();
}

json uploadFile(const Call& c) {
  auto selector = c.args.text({"selector"});
  if (!nonEmpty(selector)) return error("upload_file requires 'selector' (CSS selector for the <input type=file>)");
  // The first of the three keys that holds a text decides, so an empty `value` is refused even
  // when `file_path` is filled.
  auto path = c.args.text({"value", "file_path", "path"});
  if (!nonEmpty(path)) return error("upload_file requires 'value' or 'file_path' (absolute path to file)");
  return c.input.uploadFile(*selector, *path);
}

using Handler = std::function<json(const Call&)>;

// An action that may run the page's own handlers, and so open a dialog that
// holds the page until the agent answers it.
Handler watched(Handler handler) {
  // The returned handler owns the wrapped one, as the table keeps it. The inner lambda only refers
  // to the handler and the Call, so it must not be kept beyond this call.
  return [handler = std::move(handler)](const Call& c) { return c.input.watchingDialogs([&] { return handler(c); }); };
}

// The branch's rows, in the order the names are compared.
const std::vector<std::pair<std::string, Handler>>& rows() {
  // Built on first use and not deleted, so it stays usable while other statics are being
  // destroyed. The names are unique, which means their order does not change which handler is
  // found; "exec" is a second name for run_js. A new row whose handler can set off page code
  // belongs inside watched().
  static const auto* table = new std::vector<std::pair<std::string, Handler>>{
      {"inject", inject},
      {"scan", scan},
      {"action", action},
      {"navigate", navigate},
      {"content", content},
      {"wait_for", waitFor},
      {"ocr_shadow", ocrShadow},
      {"read", read},
      {"drill", drill},
      {"click", watched(nodeAction("click",
                                   "click requires 'ax_node_id' from a prior drill / scan response. For "
                                   "selector-based click use `click_by_selector`; for tool-name dispatch use "
                                   "`action`."))},
      {"hover", watched(nodeAction("hover", "hover requires 'ax_node_id'"))},
      {"focus", watched(nodeAction("focus", "focus requires 'ax_node_id'"))},
      {"evaluate", watched(evaluate)},
      {"run_js", watched(runJs)},
      {"exec", watched(runJs)},
      {"click_row", watched(clickRow)},
      {"switch_tab", watched(switchTab)},
      {"bring_to_front", bringToFront},
      {"paste", watched(paste)},
      {"fill", watched(fill)},
      {"options", options},
      {"select_option", watched(selectOption)},
      {"select_rows", watched(selectRows)},
      {"screenshot", screenshot},
      {"scroll", watched(scroll)},
      {"click_at", watched(clickAt)},
      {"drag", watched(drag)},
      {"type_keys", watched(typeKeys)},
      {"key", watched(key)},
      {"click_by_text", watched(clickByText)},
      {"click_by_selector", watched(clickBySelector)},
      {"describe", describe},
      {"tool_catalog", toolCatalog},
      {"vision_click", watched(visionClick)},
      {"state", state},
      {"upload_file", watched(uploadFile)},
  };
  return *table;
}

}  // namespace

std::string scanQuery(const std::string& element, const std::string& purpose, const std::string& pageTitle,
                      const std::string& pageUrl) {
  std::string query = "web " + element + " \u2014 " + purpose;
  std::string host;
  if (auto parts = url::parse(pageUrl); parts && parts->host) host = *parts->host;
  if (!pageTitle.empty() || !host.empty()) query += " \u2014 on page '" + pageTitle + "' (" + host + ")";
  return query;
}

std::string optionListScript(const std::string& selector) {
  // The resource has to be a function expression, because the argument list is appended straight
  // to it. The static keeps the text, so it is fetched once.
  static const std::string optionList(resources::resource("page-agent/option_list.js"));
  return optionList + "(" + literal(selector) + ")";
}

std::string optionSelectScript(const std::string& selector, const std::string& text) {
  // The selector comes first and the option's text second, in the order the script's function
  // takes them.
  static const std::string optionSelect(resources::resource("page-agent/option_select.js"));
  return optionSelect + "(" + literal(selector) + ", " + literal(text) + ")";
}

std::string scrollScript(const ScrollRequest& request) {
  static const std::string scroll(resources::resource("page-agent/page_scroll.js"));
  std::string kind = nonEmpty(request.selector) ? "selector" : nonEmpty(request.text) ? "text" : "amount";
  // apply() spreads this array over the script's positional parameters, so its order must match
  // page_scroll.js. A request with no selector, text or amount, with dy 400 and dx 0, gives
  // ["amount", "", "", "", 400, 0, "auto"].
  json arguments = json::array({kind, request.selector.value_or(""), request.text.value_or(""), request.amount,
                                request.dy, request.dx, request.smooth ? "smooth" : "auto"});
  std::string list = literal(arguments);
  return scroll + ".apply(null, " + list + ")";
}

BridgeParts BridgeParts::of(CDPBridge& bridge) { return BridgeParts{bridge.input(), bridge.tabs(), bridge.viewport()}; }

json run(const WebServices& services, CDPBridge& bridge, const std::string& action, const json& arguments) {
  return run(services, bridge, BridgeParts::of(bridge), action, arguments);
}

// Takes the parts separately from the bridge, so a caller can supply others than the bridge's own.
// Handlers reach input, tabs and viewport through them, while the scans still get the bridge
// itself.
json run(const WebServices& services, CDPBridge& bridge, const BridgeParts& parts, const std::string& action,
         const json& arguments) {
  Call call{services, bridge, parts.input, parts.tabs, parts.viewport, action, Args(arguments)};
  // Names are compared exactly, with case, and the first equal row answers.
  for (const auto& [name, handler] : rows())
    if (name == action) return handler(call);
  // This list is written by hand and not taken from the table. It also names actions without a row
  // here, such as dialog and downloads, and a new row has to be added to it separately.
  return error("cdp: action '" + action +
               "' not supported. Available: navigate, scan, inject, action, content, scroll, wait_for, drill, read, "
               "click, hover, focus, click_by_selector, click_at, drag, type_keys, key, fill, options, "
               "select_option, click_row, select_rows, switch_tab, vision_click, describe, tool_catalog, "
               "upload_file, dialog, emulate, intercept, downloads.");
}

json withoutBridge(const WebServices& services, const std::string& action) {
  // A screenshot is the one action that can still be answered, because the capture service needs
  // no bridge. The argument true is what a Chrome bridge would have passed.
  if (action == "screenshot")
    return services.screenshots ? services.screenshots->capture(true)
                                : notBuilt("web screenshot (the screenshot capture)");
  return {{"error", std::string(kChromeDidNotStart)}, {"action", action}};
}

}  // namespace vexa::chrome_page_actions
