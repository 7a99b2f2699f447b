/*
 * Runs a caller's JavaScript in the current tab: exec against one element by its agent id,
 * evaluate as an expression in the page's own world. Both answer with an error object when the tab
 * has no live connection, and otherwise reduce the CDP reply to one JSON object. In exec a bare
 * click takes a separate route through the agent's synthetic click, which watches for dialogs.
 */
#include "base/json_fields.h"
#include "base/text.h"
#include "browser/page_scans.h"
#include "browser/runtime_values.h"
#include "browser/trusted_input.h"
#include "resources/resource.h"

namespace vexa {
namespace {

// Fields of the agent's own answer replace the defaults: {status: 'clicked', label: 'Inner'} comes
// back with status clicked, via simulateClick and label Inner.
constexpr const char* kClickShortcutDeclaration =
    "function(id) { if (!window.__vexaCDP || !window.__vexaCDP.executeCommand) return { error: 'page-agent not "
    "injected; scan first' }; const result = window.__vexaCDP.executeCommand(id, 'click', {}) || {}; return "
    "Object.assign({ status: 'ok', via: 'simulateClick' }, result); }";

// What exec's shortcut test compares: the code trimmed, one final ";" dropped.
std::string shortcutForm(const std::string& code) {
  std::string_view trimmed = base::trimmedUnicodeWhiteSpace(code);
  // "  el.click() ;  " becomes "el.click() ;", then "el.click()" after the second trim. With two
  // semicolons one stays, and the code is no shortcut.
  if (trimmed.ends_with(';')) trimmed = base::trimmedUnicodeWhiteSpace(trimmed.substr(0, trimmed.size() - 1));
  return std::string(trimmed);
}

}  // namespace

json PageScans::exec(int64_t elementId, const std::string& code) {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  std::string shortcut = shortcutForm(code);
  json reply;
  if (shortcut == "el.click()" || shortcut == "return el.click()") {
    if (auto held = link_.input.heldByDialog()) return *held;
    // Many framework handlers ignore a native click(); the agent's synthetic one reaches them.
    reply = link_.input.awaitUnlessDialog(
        link_.agentWorld.callFunctionLater(*client, kClickShortcutDeclaration, json::array({elementId})));
    // An open dialog blocks the page's script, so the click's own result may not have come; the
    // click is reported together with the dialog instead.
    if (auto dialog = link_.input.pendingDialog())
      return TrustedInput::withOpenedDialog(json{{"status", "clicked"}, {"via", "simulateClick"}}, *dialog);
  } else {
    reply = callFunction(*client, std::string(resources::resource("page-agent/exec_user_code.js")),
                         json::array({elementId, code}));
  }
  if (auto answer = resultObject(reply)) return *answer;
  return json{{"error", "exec: no result"}};
}

json PageScans::evaluate(const std::string& expression) {
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  json reply = client->send("Runtime.evaluate",
                            json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (const json* details = base::objectField(reply, "exceptionDetails")) {
    // A thrown Error has a description, a thrown string only a value; the general text of the
    // details comes last.
    const json* exception = base::objectField(*details, "exception");
    std::optional<std::string> message = exception ? base::textField(*exception, "description") : std::nullopt;
    if (!message && exception) message = base::textField(*exception, "value");
    if (!message) message = base::textField(*details, "text");
    return json{{"error", message.value_or("JS exception")}, {"exception", *details}};
  }
  if (const json* result = base::objectField(reply, "result")) {
    if (auto value = result->find("value"); value != result->end()) return json{{"status", "ok"}, {"result", *value}};
    // With returnByValue, NaN has no JSON value but does have a description, while undefined has
    // neither and becomes null.
    if (auto description = base::textField(*result, "description"))
      return json{{"status", "ok"}, {"result", *description}};
    return json{{"status", "ok"}, {"result", nullptr}};
  }
  if (auto error = base::textField(reply, "error")) return json{{"error", *error}};
  return json{{"status", "ok"}};
}

}  // namespace vexa
