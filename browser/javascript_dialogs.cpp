#include "browser/javascript_dialogs.h"

#include <chrono>
#include <utility>

#include "base/concurrent_pool.h"
#include "base/date_text.h"

namespace vexa {

JavaScriptDialogs::JavaScriptDialogs(SessionLink link) : link_(std::move(link)) {}

void JavaScriptDialogs::attach(const std::shared_ptr<CDPClient>& client) {
  // The answer goes back on the connection the dialog came from.
  client->on("Page.javascriptDialogOpening",
             [this, alive = link_.lifetime(), connection = std::weak_ptr<CDPClient>(client)](const json& params) {
               if (auto held = alive.lock()) onOpening(connection, params);
             });
  client->on("Page.javascriptDialogClosed", [this, alive = link_.lifetime()](const json&) {
    if (auto held = alive.lock()) onClosed();
  });
}

void JavaScriptDialogs::onOpening(const std::weak_ptr<CDPClient>& connection, const json& params) {
  auto openedAt = std::chrono::system_clock::now();
  std::string type = base::textField(params, "type").value_or("alert");
  link_.stateQueue.post([this] { ++state_.dialogsShown; });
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
  link_.stateQueue.post([this, dialog = std::move(dialog)] {
    state_.pendingDialog = dialog;
    ++state_.dialogsOpened;
  });
}

void JavaScriptDialogs::onClosed() {
  link_.stateQueue.post([this] { state_.pendingDialog.reset(); });
}

std::optional<json> JavaScriptDialogs::pending() {
  return withState([](State& s) { return s.pendingDialog; });
}

void JavaScriptDialogs::forget() {
  withState([](State& s) { s.pendingDialog.reset(); });
}

json JavaScriptDialogs::answer(bool accept, const std::optional<std::string>& promptText) {
  auto client = link_.currentTab().client;
  auto [dialog, opened] = withState([](State& s) { return std::pair(s.pendingDialog, s.dialogsOpened); });
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  if (!dialog) return json{{"ok", false}, {"reason", "no_dialog"}};

  json params = {{"accept", accept}};
  if (promptText) params["promptText"] = *promptText;
  json reply = client->send("Page.handleJavaScriptDialog", params);
  if (auto error = base::textField(reply, "error")) return json{{"error", "handleJavaScriptDialog failed: " + *error}};

  // Answering may let the page open its next dialog before the reply is
  // in; that one stays pending.
  withState([opened](State& s) {
    if (s.dialogsOpened == opened) s.pendingDialog.reset();
  });
  return json{{"ok", true},
              {"accepted", accept},
              {"prompt_text", promptText ? json(*promptText) : json(nullptr)},
              {"dialog", *dialog}};
}

}  // namespace vexa
