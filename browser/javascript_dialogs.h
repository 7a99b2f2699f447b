#pragma once
// A browser session's JavaScript dialogs: alerts and leave-page questions
// are accepted at once; a confirm or prompt stays open in its tab until the
// agent answers it or the page closes it. Every tab the session takes keeps a
// dialog-only connection (its watch) while it lives, so a dialog that a tab
// the session left behind opens is still heard and answered. The open
// dialogs live on the session's state queue; the event handlers only post.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"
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

  // A connection the session prepares, to the tab with that target id; one
  // without stands for the session's current tab. Its dialogs are answered on it.
  void attach(const std::shared_ptr<CDPClient>& client, const std::optional<std::string>& targetId = std::nullopt);
  // The tab is a popup whose page can script the page of `opener`: the two
  // share one event loop, so a dialog in either holds both.
  void relate(const std::string& targetId, const std::string& opener);
  // Keeps a dialog-only connection on the tab until the tab goes, made with
  // `connect` unless one stands.
  void watch(const std::string& targetId, const std::function<Result<std::shared_ptr<CDPClient>>()>& connect);
  // The dialog that holds the session's current tab, open in it or in a tab
  // that shares its event loop: its type, message, default prompt, url,
  // opening time and target id.
  std::optional<json> pending();
  // The dialog open longest in another tab of the session; it holds that tab only.
  std::optional<json> pendingInOtherTab();
  // Whether a confirm or prompt holds the tab with that target id, open in
  // it or in a tab that shares its event loop.
  bool holdsTab(const std::string& targetId);
  // Accepts or dismisses the current tab's dialog, else the one open longest
  // in another tab, on a connection of its tab.
  json answer(bool accept, const std::optional<std::string>& promptText);
  // The tab closed: its watch ends and its dialog is forgotten.
  void dropTab(const std::string& targetId);
  // Forgets every dialog and ends every watch, with nothing sent: the session let its tabs go.
  void forget();

  struct OpenDialog {
    json record;
    // The connections that reported it, in that order; each can answer it.
    std::vector<std::weak_ptr<CDPClient>> heardOn{};
    // dialogsOpened once it opened, so an answer clears only the dialog it
    // answered and not one the page opened right after it.
    uint64_t serial = 0;
  };
  struct State {
    // By target id; "" is the tab of a connection prepared without one.
    std::map<std::string, OpenDialog> openDialogs;
    std::map<std::string, std::shared_ptr<CDPClient>> watches;  // by target id
    // A popup's target id to that of the opener whose page it can script.
    std::map<std::string, std::string> openers;
    uint64_t dialogsOpened = 0;
    // Every dialog the session's own connections reported, those answered at once included.
    uint64_t dialogsShown = 0;
  };
  // Runs body(State&) on the session's state queue and answers what it returns.
  template <class F>
  auto withState(F&& body) -> std::invoke_result_t<F&, State&> {
    return link_.stateQueue.sync([&]() -> std::invoke_result_t<F&, State&> { return body(state_); });
  }

 private:
  enum class Listener { session, watch };
  void listen(const std::shared_ptr<CDPClient>& client, const std::string& tab, Listener listener);
  void onOpening(const std::weak_ptr<CDPClient>& connection, const std::string& tab, Listener listener,
                 const json& params);
  void onClosed(const std::weak_ptr<CDPClient>& connection, const std::string& tab);
  // On the state queue: the key of the dialog that holds the tab (the
  // current one without a target id), when one does.
  std::optional<std::string> dialogHolding(const State& s, const std::optional<std::string>& tab);
  std::optional<std::string> currentDialogTab(const State& s);
  // On the state queue: the key of the dialog open longest in another tab that can still answer.
  std::optional<std::string> otherTabDialog(const State& s);
  // On the state queue: a connected client that can answer the tab's dialog.
  std::shared_ptr<CDPClient> answeringConnection(const State& s, const std::string& tab);

  SessionLink link_;
  State state_;  // only on link_.stateQueue
};

}  // namespace vexa
