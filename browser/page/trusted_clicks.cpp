/*
 * Supplies the steps that trusted clicks are built from: waking the page with a small gesture,
 * reading it before and after a click, testing what lies under a point, and reporting native
 * dialogs. Page readings go through Runtime.evaluate, and one that fails comes back as null, an
 * empty optional or a default, so callers have to treat "unknown" as a case of its own. A dialog
 * stops the page from answering, which is why watchingDialogs refuses a call while one is open and
 * otherwise lets the call give up as soon as one opens.
 */
#include <cmath>
#include <thread>

#include "base/json_fields.h"
#include "browser/javascript_dialogs.h"
#include "browser/runtime_values.h"
#include "browser/trusted_input.h"
#include "resources/resource.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// Longest piece of a class attribute that hitTest puts into topTag.
constexpr size_t kTopTagClassLength = 40;

// returnByValue makes the browser send the data itself instead of a handle to it. A missing result
// and a missing value, as for undefined, both give null; exceptions are not told apart, so callers
// check for the type they need.
json mainWorldValue(CDPClient& client, const std::string& expression) {
  json reply = client.send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}});
  const json* result = base::objectField(reply, "result");
  if (!result) return nullptr;
  auto value = result->find("value");
  return value == result->end() ? json(nullptr) : *value;
}

// Targets without a text id are skipped.
std::set<std::string> idsOf(const std::vector<json>& targets) {
  std::set<std::string> ids;
  for (const auto& target : targets)
    if (auto id = base::textField(target, "id")) ids.insert(*id);
  return ids;
}

// A number written the way the page script reads it back: 412 as 412.0.
std::string decimal(double value) {
  // JSON writes a non-finite number as null, which the page would take for coordinate 0.
  if (!std::isfinite(value)) return "NaN";
  json number = value;
  std::string text = number.dump();
  // A number with an exponent is left alone: 1e+20 with ".0" added would not parse as JavaScript.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

TrustedInput::TrustedInput(InputLink link) : link_(std::move(link)) {}

std::set<std::string> TrustedInput::pageTargetIds() { return idsOf(link_.targets()); }

// The flag stays set until forgetActivation clears it, so later clicks are spared the gesture and
// its 130 ms of pauses.
void TrustedInput::primeUserActivation(CDPClient& client) {
  // Claimed before the gesture, so two clicks at once send it only once.
  bool primed = withState([](State& s) { return std::exchange(s.userActivityPrimed, true); });
  if (!primed) sendActivationGesture(client);
}

void TrustedInput::forgetActivation() {
  withState([](State& s) { s.userActivityPrimed = false; });
}

// With the page at 1000 and its foot at 1010, the scroll stops at 1010; going up by 40 would end
// at 970, while scrollTo returns to 1000. "instant" overrides smooth scrolling, which could still
// be moving when the click is aimed.
void TrustedInput::sendActivationGesture(CDPClient& client) {
  // Back to where the page stood, not 40 up: at the page's foot the first
  // scroll is clamped, and a point measured before it would miss.
  json scrollY = mainWorldValue(
      client, "(() => { const y = window.scrollY; window.scrollBy({top: 40, behavior: 'instant'}); return y; })()");
  std::this_thread::sleep_for(80ms);
  // The relative scroll is only for when the position could not be read.
  std::string back = scrollY.is_number() ? "window.scrollTo({top: " + decimal(scrollY.get<double>()) + ", behavior: 'instant'});"
                                         : "window.scrollBy({top: -40, behavior: 'instant'});";
  client.send("Runtime.evaluate", json{{"expression", back}});
  std::this_thread::sleep_for(50ms);
  // A bare move with no button held, so nothing is pressed at that point.
  client.send("Input.dispatchMouseEvent", json{{"type", "mouseMoved"}, {"x", 50}, {"y", 50}, {"button", "none"},
                                              {"buttons", 0}});
}

// Ends at the reply, at the time-out or when a dialog opens, whichever is first.
json TrustedInput::awaitUnlessDialog(CDPClient::Pending pending, std::chrono::milliseconds timeout) {
  return pending.waitUnless(timeout, dialogOpened());
}

// Only a failed result gets the status "dialog_opened"; a click that succeeded keeps "clicked".
// Any earlier hint is overwritten.
json TrustedInput::withOpenedDialog(json result, const json& dialog, std::string_view opener) {
  std::string type = base::textField(dialog, "type").value_or("dialog");
  if (result.contains("error")) {
    // What failed is what the dialog stopped: the page answers nothing until it is gone.
    result.erase("error");
    result.erase("abandoned");
    result["status"] = "dialog_opened";
  }
  result["pending_dialog"] = dialog;
  result["hint"] = "The " + std::string(opener) + " opened a native JS " + type + " (\"" +
                   base::textField(dialog, "message").value_or("") +
                   "\"), which holds the page until it is answered. Call " + JavaScriptDialogs::kAnswerCall +
                   " to answer it.";
  return result;
}

// Without a client the call runs unwatched and gives its own answer. Otherwise a dialog already
// open stops it before it starts, and one that opens meanwhile is added to the result, this tab's
// ahead of another tab's.
json TrustedInput::watchingDialogs(const std::function<json()>& call) {
  auto client = connectedClient();
  if (!client) return call();
  if (auto held = heldByDialog()) return *held;
  json result;
  {
    // The scope ends with the call, so nothing sent later is given up on account of this dialog.
    CDPClient::GiveUpScope scope(*client, dialogOpened());
    result = call();
  }
  // The call has described its dialog itself, perhaps with a more exact opener.
  if (result.contains("pending_dialog")) return result;
  if (auto dialog = pendingDialog()) return withOpenedDialog(std::move(result), *dialog, "call");
  if (auto elsewhere = link_.pendingDialogInOtherTab ? link_.pendingDialogInOtherTab() : std::nullopt)
    return withDialogInOtherTab(std::move(result), *elsewhere);
  return result;
}

// Leaves error and status as they are, because a dialog in another tab does not explain a failure
// in this one. The tab is named by URL, or by target id when the URL is empty.
json TrustedInput::withDialogInOtherTab(json result, const json& dialog) {
  std::string type = base::textField(dialog, "type").value_or("dialog");
  std::string address = base::textField(dialog, "url").value_or("");
  if (address.empty()) address = base::textField(dialog, "target_id").value_or("");
  std::string hint = "A native JS " + type + " (\"" + base::textField(dialog, "message").value_or("") +
                     "\") is open in another tab of this session (" + address +
                     "); it holds that tab, not this one, until it is answered. Call " +
                     JavaScriptDialogs::kAnswerCall + " to answer it in that tab.";
  // The call's own hint still holds.
  if (auto own = base::textField(result, "hint")) hint = *own + " " + hint;
  result["pending_dialog"] = dialog;
  result["hint"] = hint;
  return result;
}

std::optional<json> TrustedInput::heldByDialog() const {
  auto dialog = pendingDialog();
  if (!dialog) return std::nullopt;
  std::string type = base::textField(*dialog, "type").value_or("dialog");
  return json{{"error", "A native JS " + type + " is open and holds the page, so this call did nothing. Call " +
                            JavaScriptDialogs::kAnswerCall + " to answer it, then retry."},
              {"pending_dialog", *dialog}};
}

// Loaded on first use and kept for the life of the process, so the returned reference stays valid;
// the two witness scripts work the same way.
const std::string& TrustedInput::clickAimScript() {
  static const std::string script(resources::resource("page-agent/click_aim.js"));
  return script;
}

json TrustedInput::disabledAnswer(json result, const std::string& element) {
  result["status"] = "disabled";
  result["element"] = element;
  result["error"] = element + " is disabled, so nothing was clicked: the page does not let it be used yet. Do what "
                    "the page asks first (fill in or choose what it needs), then retry.";
  return result;
}

const std::string& TrustedInput::clickWitnessScript() {
  static const std::string script(resources::resource("page-agent/click_witness.js"));
  return script;
}

const std::string& TrustedInput::clickWitnessReading() {
  static const std::string script(resources::resource("page-agent/click_witness_reading.js"));
  return script;
}

// Empty means unknown: the script threw or gave no boolean "received". That differs from a receipt
// with received = false, which says the click did not arrive.
std::optional<TrustedInput::ClickReceipt> TrustedInput::receiptOf(const json& reply) {
  auto answer = reply.contains("exceptionDetails") ? std::nullopt : resultObject(reply);
  auto received = answer ? base::booleanField(*answer, "received") : std::nullopt;
  if (!received) return std::nullopt;
  return ClickReceipt{.received = *received,
                      .cancelled = base::booleanField(*answer, "cancelled").value_or(false),
                      .byContainer = base::booleanField(*answer, "by_container").value_or(false),
                      .takenBy = base::textField(*answer, "taken_by").value_or("")};
}

std::optional<TrustedInput::ClickReceipt> TrustedInput::clickReceipt(CDPClient& client) {
  // The resource is wrapped in parentheses and called, so it must be a single function expression;
  // a trailing semicolon in it would be a syntax error.
  return receiptOf(client.send("Runtime.evaluate", json{{"expression", "(" + clickWitnessReading() + ")()"},
                                                        {"returnByValue", true}}));
}

std::optional<TrustedInput::ClickFingerprint> TrustedInput::clickFingerprint(CDPClient& client,
                                                                      std::optional<ViewportPoint> at) {
  static const std::string controlState(resources::resource("page-agent/control_state.js"));
  // Without a point the controls part is an empty string. Both fingerprints of a pair need the
  // same point, or pageChanged would see a difference that the click did not make.
  std::string controls = at ? "(" + controlState + ")(" + decimal(at->x) + ", " + decimal(at->y) + ")" : "''";
  json value = mainWorldValue(client,
                              "({url: location.href, title: document.title, "
                              "bodyLen: (document.body && document.body.innerText || '').length, "
                              "buttons: document.querySelectorAll('button, [role=button], a').length, "
                              "inputs: document.querySelectorAll('input, textarea, select').length, "
                              "controls: " + controls + "})");
  if (!value.is_object()) return std::nullopt;
  ClickFingerprint print;
  print.url = base::textField(value, "url").value_or("");
  print.title = base::textField(value, "title").value_or("");
  print.bodyLen = fingerprintNumber(value.value("bodyLen", json()));
  print.buttons = fingerprintNumber(value.value("buttons", json()));
  print.inputs = fingerprintNumber(value.value("inputs", json()));
  print.controls = base::textField(value, "controls").value_or("");
  return print;
}

// Whole numbers pass as they are, fractions lose their decimals (12.9 gives 12), and anything else
// counts as 0.
int64_t TrustedInput::fingerprintNumber(const json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number_float()) return 0;
  double number = std::trunc(value.get<double>());
  // Out of range or not a number: no count the page could have.
  if (!(number >= -9.2e18 && number <= 9.2e18)) return 0;
  return static_cast<int64_t>(number);
}

// Address, title, counts and control state must match exactly; text length may drift by less than
// kBodyLenChange either way, so a very short reply from the page goes unnoticed.
bool TrustedInput::pageChanged(const ClickFingerprint& before, const ClickFingerprint& after) {
  if (before.url != after.url || before.title != after.title) return true;
  if (before.buttons != after.buttons || before.inputs != after.inputs) return true;
  if (before.controls != after.controls) return true;
  // Wide enough for the difference of any two answers the page could make up.
  __int128 difference = static_cast<__int128>(before.bodyLen) - after.bodyLen;
  return difference >= kBodyLenChange || difference <= -kBodyLenChange;
}

// ok means that the topmost element at the point is the selector's match or lies inside it, so a
// span within the wanted button passes. A selector that closest() rejects also counts as ok, so it
// is not mistaken for a cover. topTag names what was hit, as in "div.cover".
TrustedInput::HitTestResult TrustedInput::hitTest(CDPClient& client, const std::optional<std::string>& selector,
                                                  double x, double y) {
  if (!selector) return {};
  // The selector reaches the page as a JSON literal: no quote or line break in it can end the string.
  std::string expression =
      "(() => { const el = document.elementFromPoint(" + decimal(x) + ", " + decimal(y) +
      "); if (!el) return {ok: false, topTag: 'none'}; let ok = false; try { ok = !!el.closest(" +
      jsStringLiteral(*selector) +
      "); } catch (e) { ok = true; } const tag = (el.tagName || '').toLowerCase(); const cls = "
      "typeof el.className === 'string' ? el.className : String((el.className && el.className.baseVal) || ''); "
      "return {ok, topTag: cls ? tag + '.' + cls.slice(0, " +
      std::to_string(kTopTagClassLength) + ") : tag}; })()";
  json value = mainWorldValue(client, expression);
  if (!value.is_object()) return {};
  HitTestResult result;
  if (auto ok = value.find("ok"); ok != value.end() && ok->is_boolean()) result.ok = ok->get<bool>();
  result.topTag = base::textField(value, "topTag").value_or("");
  return result;
}

}  // namespace vexa
