/*
 * Keeps track of the JavaScript dialogs a page opens and answers them. An alert or beforeunload is
 * accepted at once; other types are recorded as the pending dialog, which stays until it is
 * answered through handleDialog, reported closed or replaced by a newer one. The pending dialog
 * and a count of recorded dialogs sit in the bridge's state, and the count tells an answered
 * dialog from one opened after it.
 */
#include "browser/cdp_bridge.h"

#include "base/concurrent_pool.h"
#include "base/date_text.h"

namespace vexa {

void CDPBridge::subscribeDialogEvents(const std::shared_ptr<CDPClient>& client) {
  // The answer goes back on the connection the dialog came from.
  client->on("Page.javascriptDialogOpening",
             [weak = weak_from_this(), connection = std::weak_ptr<CDPClient>(client)](const json& params) {
               if (auto self = weak.lock()) self->onDialogOpening(connection, params);
             });
  client->on("Page.javascriptDialogClosed", weakHandler(&CDPBridge::onDialogClosed));
}

void CDPBridge::onDialogOpening(const std::weak_ptr<CDPClient>& connection, const json& params) {
  auto openedAt = Clock::now();
  // An event without a type counts as an alert and is accepted without being recorded.
  std::string type = base::textField(params, "type").value_or("alert");
  if (type == "alert" || type == "beforeunload") {
    // Sent from another thread: waiting here for the reply would stop this
    // connection's delivery, the reply included.
    base::postConcurrent(base::Priority::userInitiated, [connection] {
      if (auto client = connection.lock()) client->send("Page.handleJavaScriptDialog", json{{"accept", true}});
    });
    return;
  }
  json dialog = {{"type", type},
                 {"message", base::textField(params, "message").value_or("")},
                 {"default_prompt", base::textField(params, "defaultPrompt").value_or("")},
                 {"url", base::textField(params, "url").value_or("")},
                 {"opened_at", base::internetDateTime(openedAt)}};
  postState([dialog = std::move(dialog)](State& s) {
    s.pendingDialog = dialog;
    // Counts recorded dialogs only; accepted alerts leave it alone.
    ++s.dialogsOpened;
  });
}

void CDPBridge::onDialogClosed(const json&) {
  postState([](State& s) { s.pendingDialog.reset(); });
}

std::optional<json> CDPBridge::pendingDialogInfo() {
  return withState([](State& s) { return s.pendingDialog; });
}

json CDPBridge::handleDialog(bool accept, const std::optional<std::string>& promptText) {
  // Read in one visit to the state, so the count belongs to the dialog being answered.
  auto [client, dialog, opened] =
      withState([](State& s) { return std::tuple(s.client, s.pendingDialog, s.dialogsOpened); });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  if (!dialog) return json{{"ok", false}, {"reason", "no_dialog"}};

  json params = {{"accept", accept}};
  if (promptText) params["promptText"] = *promptText;
  json reply = client->send("Page.handleJavaScriptDialog", params);
  // After a failed answer the dialog stays pending, so the caller can try again.
  if (auto error = base::textField(reply, "error")) return json{{"error", "handleJavaScriptDialog failed: " + *error}};

  // Answering may let the page open its next dialog before the reply is
  // in; that one stays pending.
  withState([opened](State& s) {
    // With opened at 3, a dialog recorded meanwhile makes the count 4, and it is kept.
    if (s.dialogsOpened == opened) s.pendingDialog.reset();
  });
  return json{{"ok", true},
              {"accepted", accept},
              {"prompt_text", promptText ? json(*promptText) : json(nullptr)},
              {"dialog", *dialog}};
}

}  // namespace vexa
