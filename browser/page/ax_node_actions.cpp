/*
 * Carries out a click, hover, focus or fill on the element behind an accessibility node id.
 * actOnAXNode looks the id up in a freshly fetched tree, resolves the node to a remote object and
 * hands that object's id to the chosen action, which runs page functions with the element as
 * `this`. Clicks and hovers are sent as browser mouse events at the point elementAim finds, while
 * a fill enters the text and then reads it back. An open dialog stops the page from answering, so
 * the steps look for one before and during input and answer early when they find it.
 */
#include <cmath>

#include "base/error_result.h"
#include "base/json_fields.h"
#include "base/unicode_forms.h"
#include "browser/trusted_input.h"
#include "browser/page/trusted_click_steps.h"
#include "resources/resource.h"

namespace vexa {
namespace {

constexpr const char* kNotRetainedHint =
    "Typed keys dispatched but the element's value didn't match post-fill. React/controlled inputs sometimes reject "
    "programmatic mutation — try `insert_text: true`, or drop to type_keys with the element focused.";

// Used for the "focus" action alone; fill has its own script, which also empties the element.
constexpr const char* kFocusDeclaration = "function(){ this.focus(); }";
// An input answers its value even when that is empty; an element without a value property, such as
// an editable div, answers its text.
constexpr const char* kReadBackDeclaration =
    "function(){ return 'value' in this ? this.value : (this.textContent || ''); }";

using base::error;

// No button is held during the move. A hover sends just this event, and a click sends it ahead of
// the press so the pointer is already on the spot.
json mouseMoved(int64_t x, int64_t y) {
  return json{{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}, {"buttons", 0}};
}

// A function that threw still comes back with a result, one that describes the exception, so
// exceptionDetails has to be checked as well. A function that returned undefined has no "value"
// and gives nullopt, while one that returned null gives a JSON null.
std::optional<json> resultValue(const json& reply) {
  const json* result = base::objectField(reply, "result");
  if (!result || reply.contains("exceptionDetails")) return std::nullopt;
  auto value = result->find("value");
  if (value == result->end()) return std::nullopt;
  return *value;
}

// A node without a text nodeId gives an empty optional, which equals no string, so it can't match
// even an empty id.
bool axNodeHasId(const json& node, const std::string& axNodeId) { return base::textField(node, "nodeId") == axNodeId; }

// "Runtime.callFunctionOn" with the object as `this`, its promise awaited.
json callOnObject(CDPClient& client, const std::string& objectId, const std::string& declaration) {
  // Returning by value puts plain JSON in the reply, so the call leaves no second remote object to
  // release.
  return client.send("Runtime.callFunctionOn", json{{"objectId", objectId},
                                                    {"functionDeclaration", declaration},
                                                    {"returnByValue", true},
                                                    {"awaitPromise", true}});
}

// The page keeps the element in memory for as long as the remote object is held, even after it has
// left the document.
void releaseRemoteObject(CDPClient& client, const std::string& objectId) {
  client.send("Runtime.releaseObject", json{{"objectId", objectId}});
}

}  // namespace

// Finds where to point the mouse by running the element_center script on the element, with the
// click aim script as its argument. The answer is nullopt when the script threw, gave no object or
// gave no usable coordinates; actOnAXNode reports that as an element without layout. Missing flags
// fall back to reachable and not disabled, so an incomplete answer doesn't block a click.
std::optional<TrustedInput::ElementAim> TrustedInput::elementAim(CDPClient& client, const std::string& objectId) {
  // Put together on the first call and reused for every later one.
  static const std::string declaration = "function() { return (" +
                                         std::string(resources::resource("page-agent/element_center.js")) +
                                         ").call(this, " + clickAimScript() + "); }";
  auto value = resultValue(callOnObject(client, objectId, declaration));
  if (!value || !value->is_object()) return std::nullopt;
  auto x = base::numberField(*value, "x"), y = base::numberField(*value, "y");
  // Converting a NaN or an infinity to int64_t is undefined behaviour, so such values are turned
  // away before the casts.
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  // std::round takes halves away from zero: 10.5 is 11, -10.5 is -11.
  return ElementAim{.x = static_cast<int64_t>(std::round(*x)),
                    .y = static_cast<int64_t>(std::round(*y)),
                    .reachable = base::booleanField(*value, "reachable").value_or(true),
                    .disabled = base::booleanField(*value, "disabled").value_or(false),
                    .element = base::textField(*value, "element").value_or("")};
}

json TrustedInput::actOnAXNode(const std::string& axNodeId, const std::string& action,
                               const std::optional<std::string>& value, bool insertText) {
  auto client = connectedClient();
  if (!client) return error("CDP not connected");
  // Has to come before the first command to the page, which a dialog would keep from answering.
  if (auto held = heldByDialog()) return *held;
  // While this domain is enabled, node ids stay the same between calls, which lets an id from an
  // earlier tree be found in this one.
  client->send("Accessibility.enable");
  json tree = client->send("Accessibility.getFullAXTree");
  const json* nodes = tree.is_object() ? base::anyField(tree, "nodes") : nullptr;
  if (!nodes || !nodes->is_array() || nodes->empty())
    return error("AX tree unavailable — page may be over the scan-shadow budget or tab detached");
  // Points into `tree`, which must therefore stay alive and unchanged while the node is in use.
  const json* node = nullptr;
  for (const auto& candidate : *nodes)
    if (axNodeHasId(candidate, axNodeId)) {
      node = &candidate;
      break;
    }
  if (!node)
    return error("ax_node_id '" + axNodeId +
                 "' not found in current AX tree — re-scan / re-drill before acting; nodeIds are bound to the live "
                 "document");
  auto backendId = base::wholeNumberField(*node, "backendDOMNodeId");
  if (!backendId)
    return error("AX node '" + axNodeId +
                 "' has no backendDOMNodeId — it's an ignored/synthetic node, not an actionable DOM element");
  json resolved = client->send("DOM.resolveNode", json{{"backendNodeId", *backendId}});
  const json* object = base::objectField(resolved, "object");
  auto objectId = object ? base::textField(*object, "objectId") : std::nullopt;
  if (!objectId) return error("DOM.resolveNode failed for backendNodeId=" + std::to_string(*backendId));

  // From here on a remote object is held, so the branches fill in `result` instead of returning,
  // and all of them reach the release below.
  json result;
  if (action == "click" || action == "hover") {
    // Hover is tested before `disabled`, so a disabled element can be hovered but not clicked.
    auto aim = elementAim(*client, *objectId);
    if (!aim) {
      result = error("element has no layout — not visible or zero-size");
    } else if (action == "hover") {
      client->send("Input.dispatchMouseEvent", mouseMoved(aim->x, aim->y));
      result = {{"status", "hovered"}, {"ax_node_id", axNodeId}, {"x", aim->x}, {"y", aim->y}};
    } else if (aim->disabled) {
      result = disabledAnswer(json{{"ax_node_id", axNodeId}}, aim->element);
    } else {
      result = clickAXElement(*client, axNodeId, *objectId, *aim);
    }
  } else if (action == "focus") {
    callOnObject(*client, *objectId, kFocusDeclaration);
    result = {{"status", "focused"}, {"ax_node_id", axNodeId}};
  } else if (action == "fill") {
    // Only an absent value is refused; an empty string is passed on as the text to fill in.
    result = value ? fillAXElement(*client, axNodeId, *objectId, *value, insertText) : error("fill requires 'value'");
  } else {
    result = error("act: unknown action '" + action + "'. Available: click, hover, focus, fill");
  }
  // A dialog the click opened holds the page, which would answer the release only once it is gone.
  if (!result.contains("pending_dialog")) releaseRemoteObject(*client, *objectId);
  return result;
}

// Clicks at the aimed point and gathers evidence of what the click did. Everything that has to be
// known or installed beforehand comes before the first mouse event, because the click may navigate
// away and take the element with it.
json TrustedInput::clickAXElement(CDPClient& client, const std::string& axNodeId, const std::string& objectId,
                                  const ElementAim& aim) {
  static const std::string linkTarget(resources::resource("page-agent/link_target.js"));
  int64_t x = aim.x, y = aim.y;
  auto link = resultValue(callOnObject(client, objectId, linkTarget));
  std::string href;
  bool rewrote = false;
  if (link && link->is_object()) {
    href = base::textField(*link, "href").value_or("");
    rewrote = base::booleanField(*link, "rewrote").value_or(false);
  }
  // Taken before the click so that adoptSpawnedTab can tell a tab the click opened from those
  // already there.
  auto idsBefore = pageTargetIds();
  primeUserActivation(client);
  if (auto targetId = link_.session.currentTab().targetId)
    client.send("Target.activateTarget", json{{"targetId", *targetId}});
  ViewportPoint point{static_cast<double>(x), static_cast<double>(y)};
  // The watch and the witness must both be in place before the mouse moves, or they would miss the
  // events they are there to see.
  auto watch = watchClick(client, point);
  callOnObject(client, objectId,
               "function() { return (" + clickWitnessScript() + ")(this, " + (aim.reachable ? "true" : "false") + "); }");
  // Read before any input is sent, so whatever the click sets off falls after this moment.
  auto clickedAt = Clock::now();
  client.send("Input.dispatchMouseEvent", mouseMoved(x, y));
  json result = {{"status", "clicked"}, {"ax_node_id", axNodeId}, {"x", x}, {"y", y}};
  if (rewrote) result["popup_rewrite"] = trusted_click::kPopupRewrite;
  // The press and the release are each sent without blocking on the reply, because a page handler
  // may open a dialog that holds it back. "buttons" gives the state after the event: 1 while the
  // left button is down, 0 once it is up.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    awaitUnlessDialog(client.sendLater("Input.dispatchMouseEvent",
                                       json{{"type", type},
                                            {"x", x},
                                            {"y", y},
                                            {"button", "left"},
                                            {"buttons", std::string_view(type) == "mousePressed" ? 1 : 0},
                                            {"clickCount", 1}}));
    // Ends the click at once: if the press opened the dialog, the release isn't sent, and the
    // evidence and tab steps, which need a page that answers, are skipped.
    if (auto dialog = pendingDialog()) return withOpenedDialog(std::move(result), *dialog);
  }
  link_.waitForNetworkIdle(100, 200, 2000);
  auto evidence = clickEvidence(client, watch, clickReceipt(client));

  // Goes to the link's address directly only when there is one, the evidence leaves the link to
  // this code and no dialog is open. The result names the address only if followUnfollowedLink
  // reports success.
  if (!href.empty() && evidence.linkLeftToUs() && !pendingDialog() &&
      link_.followUnfollowedLink(client, href, clickedAt, true)) {
    result["link_direct_navigation"] = href;
    evidence.fallbackReached = true;
  }
  std::string priorUrl = link_.session.currentTab().url;
  json report = link_.adoptSpawnedTab(client, priorUrl, idsBefore);
  // An entry of the report replaces one the result already has under the same key.
  for (auto& [key, entry] : report.items()) result[key] = entry;
  return answerClick(std::move(result), evidence);
}

// Focuses and empties the element, enters the text, then compares what the element holds with what
// was asked for.
json TrustedInput::fillAXElement(CDPClient& client, const std::string& axNodeId, const std::string& objectId,
                                 const std::string& value, bool insertText) {
  static const std::string focusAndEmpty(resources::resource("page-agent/focus_and_empty.js"));
  // Must come first: inserted text and key events go to whatever has the focus, and text left in
  // the field would spoil the comparison.
  callOnObject(client, objectId, focusAndEmpty);
  if (insertText) {
    // Puts the whole text in at once without key events; the other branch types it through key
    // events, for pages that listen to them.
    client.send("Input.insertText", json{{"text", value}});
  } else if (auto cut = partlyTyped(value, typeViaKeyEvents(client, value))) {
    // A dialog a key opened holds the page: it would answer no read-back until the dialog is answered.
    cut->update(json{{"status", "partly_filled"}, {"ax_node_id", axNodeId}});
    return *cut;
  }
  auto read = resultValue(callOnObject(client, objectId, kReadBackDeclaration));
  // A read-back that failed counts as empty text, so it passes as "filled" only when the wanted
  // value is empty too.
  std::string retained = read && read->is_string() ? read->get<std::string>() : std::string();
  // Compares by canonical equivalence, not bytes: "é" as one code point matches "e" followed by a
  // combining accent, so a page that normalizes its text still counts as having kept it.
  bool kept = base::canonicallyEquivalent(retained, value);
  json result = {{"status", kept ? "filled" : "value_not_retained"},
                 {"ax_node_id", axNodeId},
                 {"expected", value},
                 {"retained", retained}};
  if (!kept) result["hint"] = kNotRetainedHint;
  return result;
}

}  // namespace vexa
