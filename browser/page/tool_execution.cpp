/*
 * Carries out one scanned tool by name on the current tab. executeTool looks the tool up and sends
 * it down one of three roads: typing with trusted keys, clicking with the trusted mouse, or a
 * command to the page agent, which also serves clicks that have no usable point. Fill and click
 * check what the page did and try a second way if the first did not take. A dialog holds the page,
 * so each road checks for one before relying on further answers from it.
 */
#include <thread>

#include "base/error_result.h"
#include "base/json_fields.h"
#include "base/unicode_forms.h"
#include "browser/page/trusted_click_steps.h"
#include "browser/page_scans.h"
#include "browser/runtime_values.h"
#include "browser/trusted_input.h"
#include "resources/resource.h"

namespace vexa {
namespace {

constexpr const char* kNotRetainedHint =
    "synthetic + trusted-focus fallback both failed — element may be programmatically locked or behind a focus "
    "sink. Last resort: `evaluate` with a native setter, e.g. "
    "Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value').set.call(el, value); "
    "el.dispatchEvent(new Event('input', { bubbles: true }))";
constexpr const char* kCommandDeclaration =
    "function(id, action, args) { return window.__vexaCDP.executeCommand(id, action, args); }";

// The scripts are loaded together on first use and the references stay valid afterwards. at()
// throws for a name outside the list, so a new script has to be added there first.
const std::string& script(const char* name) {
  static const std::map<std::string, std::string> scripts = [] {
    std::map<std::string, std::string> loaded;
    for (const char* file : {"click_target", "state_signature", "fill_focus", "change_notify", "read_back"})
      loaded[file] = std::string(resources::resource(std::string("page-agent/") + file + ".js"));
    return loaded;
  }();
  return scripts.at(name);
}

using base::error;

// Only texts go on to the page agent: a number where it expects a text would
// read as something else there.
json forwardedArguments(const json& arguments) {
  // Given {"value": 5, "tab": "Billing"} this yields {"tab": "Billing"}.
  json forwarded = json::object();
  for (const char* key : {"value", "text", "tab"})
    if (auto text = base::textField(arguments, key)) forwarded[key] = *text;
  return forwarded;
}

// "value" wins over "text". Without either, executeTool hands a fill to the page agent instead of
// typing.
std::optional<std::string> fillValue(const json& arguments) {
  if (auto value = base::textField(arguments, "value")) return value;
  return base::textField(arguments, "text");
}

// Why a call into the page gave no answer object: the transport's error or
// the description of what the page threw.
std::optional<std::string> callFailure(const json& reply) {
  // From the most to the least specific: transport error, the exception's description, its general
  // text, a fixed phrase. Nothing is returned when the reply reports no failure, which commandTool
  // takes as executed without an answer.
  if (auto text = base::textField(reply, "error")) return text;
  if (const json* details = base::objectField(reply, "exceptionDetails")) {
    const json* exception = base::objectField(*details, "exception");
    if (auto description = exception ? base::textField(*exception, "description") : std::nullopt) return description;
    if (auto text = base::textField(*details, "text")) return text;
    return std::string("the page threw an exception");
  }
  return std::nullopt;
}

// The object a call into the page answered; what it threw is no answer,
// whatever shape its value took.
std::optional<json> pageAnswer(const json& reply) {
  // A thrown object can also turn up as the result, so it has to be ruled out before the result is
  // read.
  if (reply.contains("exceptionDetails")) return std::nullopt;
  return resultObject(reply);
}

// Keys already present are overwritten by the report's.
void merge(json& into, const json& report) {
  for (const auto& [key, value] : report.items()) into[key] = value;
}

void markNoEffect(json& result) {
  result["status"] = "no_effect";
  result["dom_changed"] = false;
  result["warning"] = "no_dom_change";
}

// Starts the click witness on a scanned element, in the agent's world.
const std::string& watchDeclaration() {
  // Built once by joining script texts. An id the agent no longer knows gives undefined, which is
  // handed to the witness as the element.
  static const std::string declaration =
      "function(id, reachable) { const agent = window.__vexaCDP; const el = agent && agent._elementMap ? "
      "agent._elementMap.get(id) : undefined; return (" +
      TrustedInput::clickWitnessScript() + ")(el, reachable); }";
  return declaration;
}

// Where the trusted click on a scanned element lands, in the agent's world.
const std::string& targetDeclaration() {
  // The aiming script is passed as a function in the second argument, so click_target can call it
  // inside the page.
  static const std::string declaration =
      "function(id) { return (" + script("click_target") + ")(id, " + TrustedInput::clickAimScript() + "); }";
  return declaration;
}

// A disabled control, as the page named it, in the words every click road uses.
json disabledAnswer(const json& answer, const std::string& label) {
  // A missing or empty label from the page falls back to the one the scan recorded, so the answer
  // still names the control.
  auto shown = base::textField(answer, "label");
  return TrustedInput::disabledAnswer(json{{"label", shown && !shown->empty() ? *shown : label}},
                                      base::textField(answer, "element").value_or(label));
}

}  // namespace

// No value means the state could not be read; clickTool treats that as unknown and not as a
// change.
std::optional<std::string> PageScans::elementStateSignature(CDPClient& client, int64_t elementId) {
  return evaluatedString(callFunction(client, script("state_signature"), json::array({elementId})));
}

json PageScans::executeTool(const std::string& name, const json& arguments) {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return error("CDP not connected");
  // The tool is copied out, so the work below doesn't depend on the map staying as it is.
  auto tool = withState([&](State& s) -> std::optional<PageTool> {
    auto it = s.toolMap.find(name);
    return it == s.toolMap.end() ? std::nullopt : std::optional(it->second);
  });
  if (!tool) return error("Tool not found: " + name);
  return link_.input.watchingDialogs([&] {
    // Has to precede all three roads: the command declaration calls window.__vexaCDP directly and
    // would throw without it.
    link_.agentWorld.ensurePageAgent();
    json forwarded = forwardedArguments(arguments);
    auto value = fillValue(arguments);
    if (tool->action == "fill" && value) return fillTool(*client, *tool, *value);
    if (tool->action == "click") return clickTool(*client, *tool, forwarded);
    return commandTool(*client, *tool, forwarded);
  });
}

// Focuses, clears, types, notifies and reads back, in that order. Only a value that reads back
// differently leads to the second attempt through fillViaTrustedInput.
json PageScans::fillTool(CDPClient& client, const PageTool& tool, const std::string& value) {
  json reply = callFunction(client, script("fill_focus"), json::array({tool.elementId}));
  auto focused = pageAnswer(reply);
  // The page's own refusal is passed on unchanged, before any key is sent.
  if (focused && focused->contains("error")) return *focused;
  // Keys typed without the field's focus would land wherever the focus happened to be.
  if (!focused) return error(callFailure(reply).value_or("the field could not be focused") + "; nothing was typed");
  // Without clearing, the new text would be added to what the field already held.
  TrustedInput::sendClearingKeys(client);
  size_t typed = TrustedInput::typeViaKeyEvents(client, value);
  // A dialog a key opened holds the page: it would answer no read-back until the dialog is answered.
  if (auto cut = TrustedInput::partlyTyped(value, typed)) {
    cut->update(json{{"status", "partly_filled"}, {"label", tool.label}});
    return *cut;
  }
  // Comes before the read-back, so that a change it brings about in the field is part of what gets
  // compared.
  callFunction(client, script("change_notify"), json::array({tool.elementId}));

  auto read = pageAnswer(callFunction(client, script("read_back"), json::array({tool.elementId})));
  auto actual = read ? base::textField(*read, "actual") : std::nullopt;
  // A field that can't be read back counts as filled, since nothing contradicts the typing. The
  // comparison is by canonical equivalence: an é stored as one character equals an e followed by a
  // combining accent.
  if (!actual || base::canonicallyEquivalent(*actual, value))
    return json{{"status", "filled"}, {"label", tool.label}, {"value", value}};
  json fallback = link_.input.fillViaTrustedInput(client, tool.elementId, value);
  if (base::textField(fallback, "status") == "filled") {
    fallback["label"] = tool.label;
    return fallback;
  }
  // Reports both attempts: "actual" is what the field held after the first, "fallback_actual" what
  // the second one found.
  json result = {{"status", "value_not_retained"}, {"expected", value}, {"actual", *actual}, {"hint", kNotRetainedHint}};
  if (auto text = base::textField(fallback, "actual")) result["fallback_actual"] = *text;
  if (auto text = base::textField(fallback, "reason")) result["fallback_reason"] = *text;
  return result;
}

// Clicks with the mouse at a point the page supplies, then weighs the evidence. A changed
// signature, a missed target and no visible effect are told apart, because only a click known to
// have missed may be repeated.
json PageScans::clickTool(CDPClient& client, const PageTool& tool, const json& forwarded) {
  auto target = pageAnswer(callFunction(client, targetDeclaration(), json::array({tool.elementId})));
  // Settled before any mouse event, so a disabled control is never clicked on this road.
  if (target && base::booleanField(*target, "disabled") == true) return disabledAnswer(*target, tool.label);
  auto x = target ? base::numberField(*target, "x") : std::nullopt;
  auto y = target ? base::numberField(*target, "y") : std::nullopt;
  // Without both coordinates there is nowhere to aim, so the page agent clicks the element itself.
  if (!x || !y) return commandTool(client, tool, forwarded);

  std::this_thread::sleep_for(trusted_click::kBeforeClick);
  // Target ids and address must be taken before the click; adoptSpawnedTab compares against them
  // to recognise a tab the click opened.
  auto idsBefore = link_.input.pageTargetIds();
  std::string expectedUrl = link_.currentPage().url;
  auto& input = link_.input;
  input.primeUserActivation(client);
  TrustedInput::ViewportPoint point{*x, *y};
  auto signatureBefore = elementStateSignature(client, tool.elementId);
  auto watch = input.watchClick(client, point);
  // If the page doesn't say, the element is taken to be reachable.
  bool reachable = base::booleanField(*target, "reachable").value_or(true);
  // The witness must be in place before the mouse event, or it would have nothing to report.
  callFunction(client, watchDeclaration(), json::array({tool.elementId, reachable}));
  TrustedInput::mouseClickAt(client, *x, *y, input.dialogOpened());

  auto label = base::textField(*target, "label");
  json result = {{"status", "clicked"},
                 {"label", label && !label->empty() ? *label : tool.label},
                 {"transport", "cdp-input"}};
  if (base::booleanField(*target, "rewrote_target").value_or(false)) result["popup_rewrite"] = trusted_click::kPopupRewrite;
  // Comes before the signature and witness are read, as the held page would not answer those
  // calls.
  if (auto dialog = input.pendingDialog()) return TrustedInput::withOpenedDialog(std::move(result), *dialog);
  std::this_thread::sleep_for(trusted_click::kAfterClick);
  auto receipt = TrustedInput::receiptOf(callFunction(client, TrustedInput::clickWitnessReading()));
  auto signatureAfter = elementStateSignature(client, tool.elementId);
  auto evidence = input.clickEvidence(client, watch, receipt);

  // Counts only when both states are known; a missing reading on either side is no difference.
  auto differ = [&](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && !base::canonicallyEquivalent(*a, *b);
  };
  // The element's own state changed although the page evidence shows nothing, as with a control
  // that only flips itself. This is tested first, so such a click is not repeated by the branch
  // below.
  if (differ(signatureBefore, signatureAfter) && !evidence.pageChanged) {
    result["transport"] = "cdp-input+local-flip";
    result["dom_changed"] = true;
  } else if (evidence.missedTarget() && !input.pendingDialog()) {
    // The trusted click landed on something else and set nothing off: the
    // agent's own click is the only one this element gets.
    callFunction(client, watchDeclaration(), json::array({tool.elementId, reachable}));
    // The witness was started again just before, so that the reading afterwards can speak for this
    // second click.
    awaitAgentClick(client, tool.elementId);
    if (auto dialog = input.pendingDialog()) {
      result["transport"] = "cdp-input+page-agent-fallback";
      return TrustedInput::withOpenedDialog(std::move(result), *dialog);
    }
    link_.waitForNetworkIdle(100, 200, 1500);
    auto agentReceipt = TrustedInput::receiptOf(callFunction(client, TrustedInput::clickWitnessReading()));
    auto signatureLater = elementStateSignature(client, tool.elementId);
    // Uses the watch and receipt of the mouse click, so a page change since before that click
    // still counts; the agent's own receipt is weighed separately.
    evidence = input.clickEvidence(client, watch, receipt);
    // Any one sign is enough: the agent's click reached the element, the page was not quiet, or
    // the element's state differs from before the first click.
    if ((agentReceipt && agentReceipt->reachedTarget()) || !evidence.quiet() ||
        differ(signatureBefore, signatureLater)) {
      result["transport"] = "cdp-input+page-agent-fallback";
      evidence.fallbackReached = true;
    } else {
      markNoEffect(result);
    }
  } else if (!evidence.happened()) {
    // Whether the element took the click is unknown and nothing followed:
    // clicking it again could act twice.
    markNoEffect(result);
  }
  // Done after the verdict, so what is reported about a new tab is merged over the fields set
  // above.
  merge(result, link_.adoptSpawnedTab(client, expectedUrl, idsBefore));
  return input.answerClick(std::move(result), evidence);
}

// Serves every action other than typed fills and aimed clicks. The agent's answer is returned as
// it is, apart from new-tab details and a missing label.
json PageScans::commandTool(CDPClient& client, const PageTool& tool, const json& forwarded) {
  bool click = tool.action == "click";
  std::set<std::string> idsBefore;
  std::string expectedUrl;
  // Only a click gets the preparation for a tab it might open; idsBefore and expectedUrl stay
  // empty and unread otherwise.
  if (click) {
    idsBefore = link_.input.pageTargetIds();
    expectedUrl = link_.currentPage().url;
    link_.input.primeUserActivation(client);
  }
  json reply = link_.input.awaitUnlessDialog(link_.agentWorld.callFunctionLater(
      client, kCommandDeclaration, json::array({tool.elementId, tool.action, forwarded})));
  // Looked at before the reply, which may be missing when a dialog ended the wait.
  if (auto dialog = link_.input.pendingDialog())
    return TrustedInput::withOpenedDialog(json{{"status", click ? "clicked" : "executed"}, {"label", tool.label}},
                                          *dialog);
  auto answer = pageAnswer(reply);
  if (!answer) {
    // No answer object is an error only if the reply names a failure; otherwise the command simply
    // had nothing to say.
    if (auto failure = callFailure(reply)) return error(*failure);
    return json{{"status", "executed"}};
  }
  if (base::booleanField(*answer, "disabled") == true) return disabledAnswer(*answer, tool.label);
  if (click) merge(*answer, link_.adoptSpawnedTab(client, expectedUrl, idsBefore));
  auto label = base::textField(*answer, "label");
  // The agent's label is kept if it has text; an empty scanned label is not written in its place.
  if ((!label || label->empty()) && !tool.label.empty()) (*answer)["label"] = tool.label;
  return *answer;
}

// The reply is dropped: clickTool judges this click by the witness, the element's signature and
// the page evidence, and checks for a dialog itself.
void PageScans::awaitAgentClick(CDPClient& client, int64_t elementId) {
  link_.input.awaitUnlessDialog(
      link_.agentWorld.callFunctionLater(client, kCommandDeclaration, json::array({elementId, "click", json::object()})));
}

}  // namespace vexa
