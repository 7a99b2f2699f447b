#pragma once
// A browser session's JavaScript dialogs: alerts and leave-page questions
// are accepted at once; a confirm or prompt is the session's pending dialog
// until the agent answers it or the page closes it. The pending dialog lives
// on the session's state queue; the event handlers only post.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/json.h"
#include "browser/session_link.h"

namespace vexa {

class JavaScriptDialogs {
 public:
  explicit JavaScriptDialogs(SessionLink link);
  JavaScriptDialogs(const JavaScriptDialogs&) = delete;
  JavaScriptDialogs& operator=(const JavaScriptDialogs&) = delete;

  // The call that answers a pending dialog, as the answers that name one put it.
  static constexpr const char* kAnswerCall =
      "`web { action: \"dialog\", decision: \"accept\" | \"dismiss\", text?: \"...\" }`";

  // A connection the session prepares: its dialogs are answered on it.
  void attach(const std::shared_ptr<CDPClient>& client);
  // The dialog waiting for the agent: its type, message, default prompt, url and opening time.
  std::optional<json> pending();
  // Accepts or dismisses the pending dialog on the session's tab.
  json answer(bool accept, const std::optional<std::string>& promptText);
  // Forgets the pending dialog, with nothing sent: the session let its tab go.
  void forget();

  struct State {
    std::optional<json> pendingDialog;
    // Counts the dialogs that became pending, so an answer clears only the
    // dialog it answered and not one the page opened right after it.
    uint64_t dialogsOpened = 0;
    // Every dialog the page opened, those answered at once included.
    uint64_t dialogsShown = 0;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  void onOpening(const std::weak_ptr<CDPClient>& connection, const json& params);
  void onClosed();

  SessionLink link_;
  State state_;  // only on link_.stateQueue
};

}  // namespace vexa
