/*
 * Finds an element by CSS selector, and by text if one is given, presses it with mouse input over
 * CDP and judges what came of it. A page script does the page's half in steps: "find" answers a
 * status and an aim point, while "fallback" and "link" serve elements without a box and links the
 * click left unfollowed. The hit test, target ids, address and fingerprint must be taken before
 * the press, since the receipt and evidence are weighed against them afterwards. A dialog found
 * after the press or the fallback ends the sequence early.
 */
#include <thread>

#include "base/json_fields.h"
#include "browser/runtime_values.h"
#include "browser/trusted_input.h"
#include "browser/page/trusted_click_steps.h"
#include "resources/resource.h"

namespace vexa {
namespace {

constexpr const char* kNoEffectHint =
    "Click dispatched but page fingerprint unchanged. Target may be programmatically disabled or require a "
    "different focus path; try `vision_click` or scroll into view first.";

// One step of the page's half, its selector and text passed as literals; the
// find step also aims and starts the click witness on the element it finds.
std::string selectorStep(const char* step, const std::string& selector, const std::optional<std::string>& text) {
  // The resource is a bare function, loaded once and called in place. The step goes between plain
  // quotes because callers pass fixed words; selector and text come from outside and need
  // escaping. A missing text becomes null, whereas an empty one stays a string and takes the first
  // match.
  static const std::string script(resources::resource("page-agent/selector_click.js"));
  return "(" + script + ")('" + step + "', " + jsStringLiteral(selector) + ", " +
         (text ? jsStringLiteral(*text) : std::string("null")) + ", " + TrustedInput::clickWitnessScript() + ", " +
         TrustedInput::clickAimScript() + ")";
}

// The object the page answered; nothing when it threw or gave another value.
std::optional<json> pageAnswer(const json& reply) {
  if (reply.contains("exceptionDetails")) return std::nullopt;
  return resultObject(reply);
}

// Returns the pending reply so that the caller picks the wait: a plain one, or one that gives up
// when a dialog blocks the page.
CDPClient::Pending evaluateStep(CDPClient& client, const char* step, const std::string& selector,
                                const std::optional<std::string>& text) {
  return client.sendLater("Runtime.evaluate", json{{"expression", selectorStep(step, selector, text)},
                                                   {"returnByValue", true},
                                                   {"awaitPromise", true}});
}

}  // namespace

json TrustedInput::clickBySelector(const std::string& selector, const std::optional<std::string>& text) {
  auto client = connectedClient();
  if (!client) return json{{"error", "CDP not connected"}};
  if (auto held = heldByDialog()) return *held;
  json reply = evaluateStep(*client, "find", selector, text).wait();
  auto found = pageAnswer(reply);
  // An invalid selector ends here: the script throws, and the raw reply goes along as details.
  if (!found) return json{{"error", "click failed"}, {"details", reply}};
  auto status = base::textField(*found, "status").value_or("");
  auto x = base::numberField(*found, "x"), y = base::numberField(*found, "y");
  if (status == "disabled")
    return disabledAnswer(json{{"text", base::textField(*found, "label").value_or("")}},
                          base::textField(*found, "element").value_or(selector));
  if (status == "zero_size") {
    // No box to press: the element's own click() is the only way in.
    json fallback = awaitUnlessDialog(evaluateStep(*client, "fallback", selector, text));
    // Checked before the reply is looked at, because a handler that opens a dialog holds the
    // evaluation up and may leave no usable answer.
    if (auto dialog = pendingDialog())
      return withOpenedDialog(json{{"status", "clicked"}, {"text", base::textField(*found, "label").value_or("")},
                                   {"transport", "js-fallback"}},
                              *dialog);
    if (auto answer = pageAnswer(fallback)) return *answer;
    return json{{"error", "click failed (zero-size fallback)"}, {"details", fallback}};
  }
  // Other outcomes, such as "not_found", pass through as the page worded them, before any mouse
  // event.
  if (status != "found" || !x || !y) return *found;

  std::this_thread::sleep_for(trusted_click::kBeforeClick);
  auto hit = hitTest(*client, selector, *x, *y);
  auto idsBefore = pageTargetIds();
  std::string expectedUrl = link_.session.currentTab().url;
  primeUserActivation(*client);
  // Watching starts after the priming, so whatever that changed belongs to the baseline and is not
  // credited to the click.
  auto watch = watchClick(*client, ViewportPoint{*x, *y});
  auto clickedAt = Clock::now();
  mouseClickAt(*client, *x, *y, dialogOpened());

  json result = {{"status", "clicked"},
                 {"text", base::textField(*found, "label").value_or("")},
                 {"transport", "cdp-input"}};
  if (base::booleanField(*found, "rewrote_target").value_or(false)) result["popup_rewrite"] = trusted_click::kPopupRewrite;
  if (auto dialog = pendingDialog()) return withOpenedDialog(std::move(result), *dialog);
  std::this_thread::sleep_for(trusted_click::kAfterClick);
  auto receipt = clickReceipt(*client);
  auto evidence = clickEvidence(*client, watch, receipt);

  // The hit test guessed before the click; the receipt says where it went.
  if (!hit.ok && !(receipt && receipt->reachedTarget())) {
    // Needs both a failed hit test and no receipt from the target. If the guess was wrong but the
    // target was reached, the branch below decides instead.
    result["warning"] = "hit_test_missed";
    result["top_element"] = hit.topTag;
  } else if (!evidence.happened()) {
    result["warning"] = "no_dom_change";
  }

  if (evidence.linkLeftToUs() && !pendingDialog()) {
    auto href = evaluatedString(evaluateStep(*client, "link", selector, text).wait());
    if (href && !href->empty() && link_.followUnfollowedLink(*client, *href, clickedAt, false)) {
      // The loaded link makes up for the miss: dropping the warning skips the "no_effect" block
      // below, and the flag tells answerClick.
      result["link_direct_navigation"] = *href;
      result.erase("warning");
      evidence.fallbackReached = true;
    }
  }
  if (base::textField(result, "warning") == "no_dom_change") {
    result["status"] = "no_effect";
    result["dom_changed"] = false;
    result["hint"] = kNoEffectHint;
  }
  json report = link_.adoptSpawnedTab(*client, expectedUrl, idsBefore);
  // Keys of the tab report overwrite those of the same name set above.
  for (const auto& [key, value] : report.items()) result[key] = value;
  return answerClick(std::move(result), evidence);
}

}  // namespace vexa
