/*
 * Turns the browser's dialog events into entries on the session's state queue, one per tab, and
 * sends the replies. A tab can be heard by two connections, the session's own and its watch; both
 * feed onOpening and onClosed, which merge their reports into one entry. The queries and the
 * answer then pick an entry by tab, by the popups' shared event loop or by age. Connecting,
 * sending and disconnecting happen outside the state queue, so events can still be recorded while
 * a reply is awaited.
 */
#include "browser/javascript_dialogs.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/concurrent_pool.h"
#include "base/date_text.h"
#include "base/log.h"

namespace vexa {
namespace {

constexpr const char* kTag = "cdp-bridge";

// Sent from another thread: waiting here for the reply would stop this
// connection's delivery, the reply included.
void acceptAtOnce(const std::weak_ptr<CDPClient>& connection) {
  base::postConcurrent(base::Priority::userInitiated, [connection] {
    // The job holds the client only weakly, so one that is destroyed before its turn is skipped
    // rather than kept alive.
    if (auto client = connection.lock()) client->send("Page.handleJavaScriptDialog", json{{"accept", true}});
  });
}

bool sameConnection(const std::weak_ptr<CDPClient>& a, const std::weak_ptr<CDPClient>& b) {
  // Compares ownership instead of locked pointers: two different connections that have both
  // expired would each lock to null and look equal.
  return !a.owner_before(b) && !b.owner_before(a);
}

// The first tab of the popups' chain of openers that the tab belongs to.
std::string firstOpener(const std::map<std::string, std::string>& openers, std::string tab) {
  // The hop limit ends the walk even if the openers form a circle. With C opened by B and B by A,
  // C goes to B, then A, which has no entry and is the answer; a tab without an opener is its own.
  for (size_t hops = 0; hops <= openers.size(); ++hops) {
    auto opener = openers.find(tab);
    if (opener == openers.end()) break;
    tab = opener->second;
  }
  return tab;
}

}  // namespace

JavaScriptDialogs::JavaScriptDialogs(SessionLink link) : link_(std::move(link)) {}

void JavaScriptDialogs::attach(const std::shared_ptr<CDPClient>& client, const std::optional<std::string>& targetId) {
  listen(client, targetId.value_or(""), Listener::session);
}

void JavaScriptDialogs::relate(const std::string& targetId, const std::string& opener) {
  withState([&](State& s) { s.openers[targetId] = opener; });
}

void JavaScriptDialogs::watch(const std::string& targetId,
                              const std::function<Result<std::shared_ptr<CDPClient>>()>& connect) {
  // The watches of tabs that went are let go here, off the state queue.
  auto [standing, ended] = withState([&](State& s) {
    std::vector<std::shared_ptr<CDPClient>> gone;
    // Dead watches go before the lookup below, so a disconnected one on this very tab does not
    // count as standing and gets replaced.
    std::erase_if(s.watches, [&](auto& entry) {
      if (entry.second->isConnected()) return false;
      gone.push_back(std::move(entry.second));
      return true;
    });
    return std::pair(s.watches.contains(targetId), std::move(gone));
  });
  if (standing) return;
  auto connected = connect();
  if (!connected) {
    Log::error(kTag, "No dialog watch on the tab " + targetId + ": " + connected.error());
    return;
  }
  auto client = *connected;
  // Listening comes before the enable, so a dialog reported as soon as events start is not missed.
  listen(client, targetId, Listener::watch);
  // Not waited for: a tab that a dialog holds answers it only once the dialog is gone.
  client->sendLater("Page.enable");
  // Two callers can both find no watch and connect. The later one to arrive here keeps its client,
  // and the one it displaces is disconnected.
  auto replaced = withState([&](State& s) { return std::exchange(s.watches[targetId], client); });
  if (replaced) replaced->disconnect();
}

void JavaScriptDialogs::listen(const std::shared_ptr<CDPClient>& client, const std::string& tab, Listener listener) {
  // The answer goes back on a connection the dialog came from.
  std::weak_ptr<CDPClient> connection = client;
  // The handlers stay with the client, so a shared pointer to it in them would keep it alive for
  // good. Locking the lifetime first keeps a late event from touching a session that is gone.
  client->on("Page.javascriptDialogOpening",
             [this, alive = link_.lifetime(), connection, tab, listener](const json& params) {
               if (auto held = alive.lock()) onOpening(connection, tab, listener, params);
             });
  client->on("Page.javascriptDialogClosed", [this, alive = link_.lifetime(), connection, tab](const json&) {
    if (auto held = alive.lock()) onClosed(connection, tab);
  });
}

void JavaScriptDialogs::onOpening(const std::weak_ptr<CDPClient>& connection, const std::string& tab,
                                  Listener listener, const json& params) {
  // Taken before posting, so a busy queue does not shift the recorded time.
  auto openedAt = std::chrono::system_clock::now();
  std::string type = base::textField(params, "type").value_or("alert");
  bool own = listener == Listener::session;
  // Watches are left out of the count, or a dialog that both connections of a tab report would
  // count twice.
  if (own) link_.stateQueue.post([this] { ++state_.dialogsShown; });
  if (type == "alert" || type == "beforeunload") {
    if (own) return acceptAtOnce(connection);
    // The session's own connection answers its tab's; a watch, those of a tab it no longer hears.
    link_.stateQueue.post([this, connection, tab] {
      // While A is current and connected, A's watch does nothing, as a second accept could hit the
      // page's next dialog; B's watch accepts for B. If A's client has dropped, A's watch steps
      // in.
      auto current = link_.currentTab();
      if (current.targetId != tab || !current.client || !current.client->isConnected()) acceptAtOnce(connection);
    });
    return;
  }
  json dialog = {{"type", type},
                 {"message", base::textField(params, "message").value_or("")},
                 {"default_prompt", base::textField(params, "defaultPrompt").value_or("")},
                 {"url", base::textField(params, "url").value_or("")},
                 {"opened_at", base::internetDateTime(openedAt)}};
  if (!tab.empty()) dialog["target_id"] = tab;
  link_.stateQueue.post([this, connection, tab, dialog = std::move(dialog)] {
    auto open = state_.openDialogs.find(tab);
    // A tab holds one dialog at a time, which its connection and its watch both report.
    if (open != state_.openDialogs.end()) {
      auto& heardOn = open->second.heardOn;
      // A second connection joins the entry, which keeps its serial, say 4. The same connection
      // reporting again means a new dialog whose predecessor is still recorded, so it falls
      // through and replaces the entry with serial 5, heard on that connection alone.
      if (std::none_of(heardOn.begin(), heardOn.end(), [&](const auto& c) { return sameConnection(c, connection); })) {
        heardOn.push_back(connection);
        return;
      }
    }
    state_.openDialogs[tab] = OpenDialog{dialog, {connection}, ++state_.dialogsOpened};
  });
}

void JavaScriptDialogs::onClosed(const std::weak_ptr<CDPClient>& connection, const std::string& tab) {
  link_.stateQueue.post([this, connection, tab] {
    auto open = state_.openDialogs.find(tab);
    // Nothing is left to erase when the answer has already cleared the entry.
    if (open == state_.openDialogs.end()) return;
    // The other connection's report of an earlier dialog closes nothing it did not hear open.
    const auto& heardOn = open->second.heardOn;
    if (std::any_of(heardOn.begin(), heardOn.end(), [&](const auto& c) { return sameConnection(c, connection); }))
      state_.openDialogs.erase(open);
  });
}

std::optional<std::string> JavaScriptDialogs::dialogHolding(const State& s, const std::optional<std::string>& tab) {
  if (!tab) return s.openDialogs.contains("") ? std::optional<std::string>("") : std::nullopt;
  if (s.openDialogs.contains(*tab)) return tab;
  // A dialog stops the one event loop that a popup shares with its opener.
  std::optional<std::string> oldest;
  // If P and Q are both popups of A, each leads to A, so a dialog in P also holds Q and A.
  std::string family = firstOpener(s.openers, *tab);
  // The map is ordered by target id, not by age, so the lowest serial has to be searched for.
  for (const auto& [other, dialog] : s.openDialogs)
    if (!other.empty() && firstOpener(s.openers, other) == family &&
        (!oldest || dialog.serial < s.openDialogs.at(*oldest).serial))
      oldest = other;
  return oldest;
}

std::optional<std::string> JavaScriptDialogs::currentDialogTab(const State& s) {
  auto current = link_.currentTab().targetId;
  if (auto tab = dialogHolding(s, current)) return tab;
  // An entry without a target id belongs to the current tab too, but comes after one found by id.
  if (s.openDialogs.contains("")) return "";
  return std::nullopt;
}

std::optional<std::string> JavaScriptDialogs::otherTabDialog(const State& s) {
  auto current = link_.currentTab().targetId;
  std::optional<std::string> oldest;
  // Entries that no connected client can answer are passed over, so an older dead one does not
  // hide a newer dialog that can still be answered.
  for (const auto& [tab, dialog] : s.openDialogs) {
    // A tab that closed under the session has nothing left to answer on.
    if (tab.empty() || tab == current || !answeringConnection(s, tab)) continue;
    if (!oldest || dialog.serial < s.openDialogs.at(*oldest).serial) oldest = tab;
  }
  return oldest;
}

std::shared_ptr<CDPClient> JavaScriptDialogs::answeringConnection(const State& s, const std::string& tab) {
  // Connections that reported the dialog come first, in order of report; the tab's watch serves
  // even if it has not reported it. The shared pointer returned keeps the client alive for a send
  // made off the queue.
  if (auto open = s.openDialogs.find(tab); open != s.openDialogs.end())
    for (const auto& heard : open->second.heardOn)
      if (auto client = heard.lock(); client && client->isConnected()) return client;
  if (auto watch = s.watches.find(tab); watch != s.watches.end() && watch->second->isConnected())
    return watch->second;
  return nullptr;
}

std::optional<json> JavaScriptDialogs::pending() {
  // Finding the key and reading its record share one turn on the queue, so no close can remove the
  // entry in between.
  return withState([this](State& s) -> std::optional<json> {
    auto tab = currentDialogTab(s);
    if (!tab) return std::nullopt;
    return s.openDialogs.at(*tab).record;
  });
}

std::optional<json> JavaScriptDialogs::pendingInOtherTab() {
  return withState([this](State& s) -> std::optional<json> {
    auto tab = otherTabDialog(s);
    if (!tab) return std::nullopt;
    return s.openDialogs.at(*tab).record;
  });
}

bool JavaScriptDialogs::holdsTab(const std::string& targetId) {
  // A dialog recorded without a target id does not count here, since the search by id passes over
  // it.
  return withState([&](State& s) { return dialogHolding(s, targetId).has_value(); });
}

void JavaScriptDialogs::dropTab(const std::string& targetId) {
  auto watch = withState([&](State& s) {
    s.openDialogs.erase(targetId);
    // Only the tab's own link goes. Popups that name it as their opener still meet at its id, so
    // they stay one family.
    s.openers.erase(targetId);
    auto node = s.watches.extract(targetId);
    return node.empty() ? nullptr : std::move(node.mapped());
  });
  if (watch) watch->disconnect();
}

void JavaScriptDialogs::forget() {
  auto watches = withState([](State& s) {
    // The counters run on, so a serial is not reused and an answer still under way cannot erase a
    // dialog opened after this.
    s.openDialogs.clear();
    s.openers.clear();
    return std::exchange(s.watches, {});
  });
  for (auto& [tab, client] : watches) client->disconnect();
}

json JavaScriptDialogs::answer(bool accept, const std::optional<std::string>& promptText) {
  struct Chosen {
    std::string tab;
    OpenDialog dialog;
    std::shared_ptr<CDPClient> connection;
  };
  // Everything the send needs is copied out in one turn, because waiting for the reply on the
  // queue would hold up the events posted meanwhile.
  auto chosen = withState([this](State& s) -> std::optional<Chosen> {
    auto tab = currentDialogTab(s);
    if (!tab) tab = otherTabDialog(s);
    if (!tab) return std::nullopt;
    return Chosen{*tab, s.openDialogs.at(*tab), answeringConnection(s, *tab)};
  });
  if (!chosen) {
    if (!link_.connectedClient()) return json{{"error", "CDP not connected"}};
    return json{{"ok", false}, {"reason", "no_dialog"}};
  }
  // The entry stays, so a later call can answer it once its tab has a connected client again.
  if (!chosen->connection) return json{{"error", "CDP not connected"}};

  json params = {{"accept", accept}};
  if (promptText) params["promptText"] = *promptText;
  json reply = chosen->connection->send("Page.handleJavaScriptDialog", params);
  // A refused answer also leaves the dialog pending.
  if (auto error = base::textField(reply, "error")) return json{{"error", "handleJavaScriptDialog failed: " + *error}};

  // Answering may let the page open its next dialog before the reply is
  // in; that one stays pending.
  withState([&](State& s) {
    // If serial 5 was answered and the page has since opened 6 in the same tab, the entry now
    // holds 6 and stays. It may also be gone already, erased by the close event.
    auto open = s.openDialogs.find(chosen->tab);
    if (open != s.openDialogs.end() && open->second.serial == chosen->dialog.serial) s.openDialogs.erase(open);
  });
  return json{{"ok", true},
              {"accepted", accept},
              {"prompt_text", promptText ? json(*promptText) : json(nullptr)},
              {"dialog", chosen->dialog.record}};
}

}  // namespace vexa
