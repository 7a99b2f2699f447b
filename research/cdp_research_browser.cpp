/*
 * Runs a browser window of its own over the DevTools protocol: opens tabs in a separate browser
 * context, finds them by id or by a marker in their URL, navigates them and runs scripts in them.
 * Commands about contexts and targets go through browser_; commands to a page go through a
 * TabSession, which session() attaches on first need and reuses while it is connected. contextId_,
 * tabIds_ and sessions_ describe the window: liveTabs prunes the last two against the browser's
 * own list, and closeWindow clears all three. Each navigation reads the tab's load count, sends
 * the command, then waits for the count to rise.
 */
#include "research/cdp_research_browser.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/concurrent_pool.h"

namespace vexa {

// One attached session per tab, kept while the tab lives. Its load count
// lets a navigation wait for its own page: the handler outlives nothing it
// captures, since a client's handlers are never removed.
struct CDPResearchBrowser::TabSession {
  // Shared by the session and its load handler, so an event that arrives after the session is
  // dropped still has a counter to write to.
  struct Loads {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;  // guarded by lock
  };

  std::shared_ptr<CDPClient> client;
  std::shared_ptr<Loads> loads = std::make_shared<Loads>();

  uint64_t loadCount() {
    std::lock_guard guard(loads->lock);
    return loads->count;
  }
  // Returns when the count passes seen or the limit runs out, without telling which. The condition
  // is tested before sleeping, so a load that came first is not missed: with seen 2 and a count
  // already at 3, it returns at once.
  void waitForLoadAfter(uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock guard(loads->lock);
    loads->changed.wait_for(guard, limit, [&] { return loads->count > seen; });
  }
};

namespace {

// Callers take an empty text as a command that was accepted. Page.navigate also reports network
// failures in a field of its own, errorText, which this does not read.
std::string errorText(const json& reply) {
  auto error = reply.find("error");
  if (error == reply.end()) return "";
  if (error->is_string()) return error->get<std::string>();
  if (error->is_object()) return error->value("message", "DevTools error");
  return "DevTools error";
}

// A string as it is, any other value as JSON; nothing for a script that
// threw or whose value is undefined.
ResearchBrowser::ScriptAnswer completion(const json& reply) {
  using Kind = ResearchBrowser::ScriptAnswer::Kind;
  // A script that threw still gets a result, holding what was thrown, so the exception must be
  // looked for before the result is read.
  if (reply.contains("error") || reply.contains("exceptionDetails")) return {Kind::noResult, ""};
  const json* result = base::objectField(reply, "result");
  if (!result || result->value("type", "") == "undefined") return {Kind::noResult, ""};
  if (auto value = result->find("value"); value != result->end()) {
    if (value->is_string()) return {Kind::value, value->get<std::string>()};
    // Compact JSON: an object comes out on one line and the number 3 as "3". The replace handler
    // substitutes invalid UTF-8 where dump would otherwise throw.
    return {Kind::value, value->dump(-1, ' ', false, json::error_handler_t::replace)};
  }
  // Values JSON cannot hold, such as NaN, Infinity or a BigInt, arrive as text in this field
  // instead of in value.
  if (auto text = base::textField(*result, "unserializableValue")) return {Kind::value, *text};
  return {Kind::noResult, ""};
}

bool isWebURL(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Each paused request is judged on the pool: a name to resolve must not hold
// up the connection's thread, which carries every other tab's messages too.
void interceptRequests(const std::shared_ptr<CDPClient>& client, std::function<bool(const std::string&)> admits) {
  // The client stores this handler, so a strong pointer to the client in it would form a cycle and
  // keep the client alive for good.
  client->on("Fetch.requestPaused", [weak = std::weak_ptr<CDPClient>(client), admits](const json& params) {
    auto requestId = base::textField(params, "requestId");
    const json* request = base::objectField(params, "request");
    std::string url = request ? base::textField(*request, "url").value_or("") : "";
    if (!requestId) return;
    base::postConcurrent(base::Priority::userInitiated, [weak, admits, id = *requestId, url] {
      auto tab = weak.lock();
      if (!tab) return;
      // The browser holds the request until it is continued or failed, so both branches must
      // answer. Only http and https URLs are put to admits.
      if (!isWebURL(url) || admits(url))
        tab->sendLater("Fetch.continueRequest", json{{"requestId", id}});
      else
        tab->sendLater("Fetch.failRequest", json{{"requestId", id}, {"errorReason", "AddressUnreachable"}});
    });
  });
  // Enabled after the handler is in place, so no paused request goes unheard and hangs. The
  // pattern "*" pauses requests for every URL.
  client->send("Fetch.enable", json{{"patterns", json::array({json{{"urlPattern", "*"}}})}});
}

}  // namespace

// Only stores the check: session() installs it when it attaches to a tab, so this must be called
// before the tabs it is meant for are first used.
void CDPResearchBrowser::guardRequests(std::function<bool(const std::string& url)> admits) {
  admits_ = std::move(admits);
}

CDPResearchBrowser::CDPResearchBrowser(std::shared_ptr<CDPClient> browser, std::chrono::milliseconds settleTime)
    : browser_(std::move(browser)), settleTime_(settleTime) {}

CDPResearchBrowser::~CDPResearchBrowser() { closeWindow(); }

bool CDPResearchBrowser::openWindow(const std::vector<std::string>& urls) {
  // Only one window at a time: a second opening replaces the first rather
  // than leaving a context nobody can close.
  closeWindow();
  json context = browser_->send("Target.createBrowserContext", json::object());
  auto id = base::textField(context, "browserContextId");
  if (!id) return false;
  // Must be set before the loop, since createTab opens nothing without a context.
  contextId_ = *id;
  for (const auto& url : urls) {
    // One tab that fails takes the whole window with it, so callers never get part of the list.
    if (!createTab(url)) {
      closeWindow();
      return false;
    }
  }
  return !tabIds_.empty();
}

void CDPResearchBrowser::closeWindow() {
  // An empty contextId_ means no window is open, so openWindow and the destructor can call this
  // whether or not one is.
  if (contextId_.empty()) return;
  sessions_.clear();
  tabIds_.clear();
  // Disposing of the context closes its tabs too, so they need no commands of their own.
  browser_->send("Target.disposeBrowserContext", json{{"browserContextId", contextId_}});
  contextId_.clear();
}

std::optional<std::string> CDPResearchBrowser::createTab(const std::string& url) {
  if (contextId_.empty()) return std::nullopt;
  json created = browser_->send("Target.createTarget", json{{"url", url}, {"browserContextId", contextId_}});
  auto id = base::textField(created, "targetId");
  // Kept in order of creation, which is the order liveTabs returns and marker searches follow.
  if (id) tabIds_.push_back(*id);
  return id;
}

std::vector<CDPResearchBrowser::LiveTab> CDPResearchBrowser::liveTabs() {
  if (contextId_.empty()) return {};
  json reply = browser_->send("Target.getTargets");
  // Filled only with targets of this window's context; the browser's other tabs are passed over.
  std::map<std::string, Tab> open;
  if (const json* infos = reply.contains("targetInfos") ? &reply["targetInfos"] : nullptr; infos && infos->is_array())
    for (const auto& info : *infos)
      if (info.is_object() && info.value("browserContextId", "") == contextId_)
        open[info.value("targetId", "")] = Tab{info.value("url", ""), info.value("title", "")};
  // Must come before the pruning: a failed reply leaves open empty, and every tab and session
  // would be forgotten.
  if (reply.contains("error")) return {};
  // Tabs closed since (by a page script, say) leave the window's order.
  std::erase_if(tabIds_, [&](const std::string& id) { return !open.count(id); });
  std::erase_if(sessions_, [&](const auto& entry) { return !open.count(entry.first); });
  std::vector<LiveTab> tabs;
  // Walks tabIds_, not open, so a tab that a page opened by itself is not listed.
  for (const auto& id : tabIds_) tabs.push_back(LiveTab{id, open[id]});
  return tabs;
}

// The marker is a plain substring of the URL; when several tabs contain it, the earliest created
// wins.
std::optional<CDPResearchBrowser::LiveTab> CDPResearchBrowser::findLiveTab(const std::string& marker) {
  for (auto& tab : liveTabs())
    if (tab.tab.url.find(marker) != std::string::npos) return tab;
  return std::nullopt;
}

std::optional<CDPResearchBrowser::LiveTab> CDPResearchBrowser::liveTab(const std::string& targetId) {
  for (auto& tab : liveTabs())
    if (tab.targetId == targetId) return tab;
  return std::nullopt;
}

std::optional<std::string> CDPResearchBrowser::findTab(const std::string& marker) {
  auto tab = findLiveTab(marker);
  if (!tab) return std::nullopt;
  return tab->targetId;
}

// Returns null when the tab cannot be attached to. A session whose connection was lost is replaced
// by a new one, with its load count back at zero and its handlers registered afresh.
std::shared_ptr<CDPResearchBrowser::TabSession> CDPResearchBrowser::session(const std::string& targetId) {
  if (auto it = sessions_.find(targetId); it != sessions_.end() && it->second->client->isConnected())
    return it->second;
  auto attached = browser_->attachToTarget(targetId);
  if (!attached) return nullptr;
  auto tab = std::make_shared<TabSession>();
  tab->client = *attached;
  // Registered before Page.enable turns the events on, so the first load is counted. It captures
  // loads and not the session, which owns the client that stores this handler.
  tab->client->on("Page.loadEventFired", [loads = tab->loads](const json&) {
    std::lock_guard guard(loads->lock);
    ++loads->count;
    loads->changed.notify_all();
  });
  // Set up before the session is handed out, so the first navigation sent through it is already
  // checked.
  if (admits_) interceptRequests(tab->client, admits_);
  tab->client->send("Page.enable");
  sessions_[targetId] = tab;
  return tab;
}

ResearchBrowser::NavigationAnswer CDPResearchBrowser::navigate(const std::string& marker, const std::string& url,
                                                               bool newTab) {
  auto marked = findLiveTab(marker);
  if (!marked) return {NavigationAnswer::Kind::noTab, "", ""};
  return load(*marked, url, newTab);
}

ResearchBrowser::NavigationAnswer CDPResearchBrowser::navigateTab(const std::string& targetId, const std::string& url) {
  auto tab = liveTab(targetId);
  if (!tab) return {NavigationAnswer::Kind::noTab, "", ""};
  return load(*tab, url, false);
}

// Loads the URL in the marked tab or in a new one, and answers with the id of the tab used. On
// failure the window is put back as it was, as far as the browser allows.
ResearchBrowser::NavigationAnswer CDPResearchBrowser::load(const LiveTab& marked, const std::string& url,
                                                           bool newTab) {
  using Kind = NavigationAnswer::Kind;
  std::string targetId = marked.targetId;
  if (newTab) {
    // Opened blank, so that session() has the request check and the load counter in place before
    // the real URL is asked for.
    auto created = createTab("about:blank");
    if (!created) return {Kind::failed, "the window could not open a tab", ""};
    targetId = *created;
  }
  auto tab = session(targetId);
  if (!tab) return {Kind::failed, "the tab could not be reached", ""};
  // Read before the command is sent: a quick page could otherwise load first, be counted as seen,
  // and leave the wait to run its full time.
  uint64_t loadsBefore = tab->loadCount();
  json reply = tab->client->send("Page.navigate", json{{"url", url}});
  // A refused command (an invalid URL) moves nothing.
  if (std::string refused = errorText(reply); !refused.empty()) {
    if (newTab) closeTab(targetId);
    return {Kind::failed, refused, ""};
  }
  // The command itself can succeed while the page does not, as with a host name that cannot be
  // resolved; the reason is then given here.
  std::string error = reply.value("errorText", "");
  if (error.empty()) {
    // The result of the wait is not looked at: a page still loading after settleTime_ counts as
    // done.
    tab->waitForLoadAfter(loadsBefore, settleTime_);
    return {Kind::done, "", targetId};
  }
  // The marker stays, so the tab must stay where the marker finds it: a new
  // tab goes again, the research tab returns from the error page it shows.
  if (newTab) closeTab(targetId);
  else returnTo(targetId, *tab, marked.tab.url);
  return {Kind::failed, error, ""};
}

void CDPResearchBrowser::closeTab(const std::string& targetId) {
  browser_->send("Target.closeTarget", json{{"targetId", targetId}});
  // Forgotten here at once rather than at the next liveTabs call.
  std::erase(tabIds_, targetId);
  sessions_.erase(targetId);
}

// Takes the tab back through its history to previousURL. Gives up quietly when the history cannot
// be read or does not hold that URL.
void CDPResearchBrowser::returnTo(const std::string& targetId, TabSession& tab, const std::string& previousURL) {
  // The error page commits in a process of its own; until it has, the tab
  // has no history to read.
  json history;
  // One deadline serves both polling loops, so time spent waiting for the history is taken from
  // the wait for the entry to show.
  auto deadline = std::chrono::steady_clock::now() + settleTime_;
  while (true) {
    history = tab.client->send("Page.getNavigationHistory");
    if (!history.contains("error") || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto entries = history.find("entries");
  if (entries == history.end() || !entries->is_array()) return;
  int current = history.value("currentIndex", -1);
  if (current < 0 || current >= static_cast<int>(entries->size())) return;
  // The failed navigation may have left the tab where it was, and then there is nothing to undo.
  if ((*entries)[current].value("url", "") == previousURL) return;
  // Searches backwards for the nearest match: with entries A, B, A, error and the current index at
  // 3, it picks index 2 and not 0.
  for (int i = current - 1; i >= 0; --i) {
    if ((*entries)[i].value("url", "") != previousURL) continue;
    tab.client->send("Page.navigateToHistoryEntry", json{{"entryId", (*entries)[i].value("id", 0)}});
    // Answered once the tab shows the entry again, so the marker finds it.
    while (std::chrono::steady_clock::now() < deadline) {
      json info = browser_->send("Target.getTargetInfo", json{{"targetId", targetId}});
      if (info.contains("targetInfo") && info["targetInfo"].value("url", "") == previousURL) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return;
  }
}

// The marker decides whether there is an answer, not which tabs are in it: if one tab has it, all
// the window's tabs are listed, otherwise none.
std::vector<ResearchBrowser::Tab> CDPResearchBrowser::listTabs(const std::string& marker) {
  auto tabs = liveTabs();
  bool marked = std::any_of(tabs.begin(), tabs.end(),
                            [&](const LiveTab& t) { return t.tab.url.find(marker) != std::string::npos; });
  std::vector<Tab> listed;
  if (marked)
    for (auto& t : tabs) listed.push_back(std::move(t.tab));
  return listed;
}

ResearchBrowser::ScriptAnswer CDPResearchBrowser::runScript(const std::string& pattern, const std::string& script,
                                                            const json& arguments) {
  auto marked = findLiveTab(pattern);
  if (!marked) return {ScriptAnswer::Kind::noTab, ""};
  return evaluate(marked->targetId, script, arguments);
}

ResearchBrowser::ScriptAnswer CDPResearchBrowser::runScriptInTab(const std::string& targetId,
                                                                 const std::string& script) {
  if (!liveTab(targetId)) return {ScriptAnswer::Kind::noTab, ""};
  // The null value makes evaluate run the script as an expression; an empty array would have it
  // called as a function.
  return evaluate(targetId, script, json());
}

// Starts every page before waiting for any, so they load side by side. The result has one entry
// per URL, in the same order, and an empty string where no tab could be opened or reached.
std::vector<std::string> CDPResearchBrowser::openPages(const std::optional<std::string>& firstTab,
                                                       const std::vector<std::string>& urls,
                                                       std::chrono::milliseconds limit) {
  struct Started {
    std::shared_ptr<TabSession> tab;
    uint64_t loadsBefore = 0;
  };
  std::vector<std::string> targets;
  std::vector<Started> started;
  for (size_t i = 0; i < urls.size(); ++i) {
    // Only the first URL may reuse firstTab, and only while that tab is still open; otherwise a
    // new tab is made.
    std::optional<std::string> targetId = i == 0 && firstTab && liveTab(*firstTab) ? firstTab : createTab("about:blank");
    auto tab = targetId ? session(*targetId) : nullptr;
    if (!tab) {
      targets.emplace_back();
      continue;
    }
    uint64_t loadsBefore = tab->loadCount();
    json reply = tab->client->send("Page.navigate", json{{"url", urls[i]}});
    if (!errorText(reply).empty() || !reply.value("errorText", "").empty()) {
      // The page never loads; its tab stays, read as any tab that shows no page.
      targets.push_back(*targetId);
      continue;
    }
    targets.push_back(*targetId);
    // Only navigations that were accepted are waited for, each against the count read before its
    // own command.
    started.push_back({tab, loadsBefore});
  }
  // One wait for the whole batch, however many pages it holds.
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Each wait gets what is left of the shared limit: with 10 seconds and a first page that takes
  // 4, the second has 6. A page that loaded meanwhile returns at once.
  for (auto& page : started) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Pages not yet waited for keep their ids in targets, so the caller can still read whatever
    // they show.
    if (left.count() <= 0) break;
    page.tab->waitForLoadAfter(page.loadsBefore, left);
  }
  return targets;
}

// With null arguments the script is an expression; otherwise it must be a function declaration,
// which is called with them.
ResearchBrowser::ScriptAnswer CDPResearchBrowser::evaluate(const std::string& targetId, const std::string& script,
                                                           const json& arguments) {
  using Kind = ScriptAnswer::Kind;
  auto tab = session(targetId);
  if (!tab) return {Kind::noResult, ""};
  if (arguments.is_null())
    return completion(
        tab->client->send("Runtime.evaluate", json{{"expression", script}, {"returnByValue", true}}));
  // Values travel as call arguments, never inside the script's text.
  json global = tab->client->send("Runtime.evaluate", json{{"expression", "globalThis"}});
  auto objectId = global.contains("result") ? base::textField(global["result"], "objectId") : std::nullopt;
  if (!objectId) return {Kind::noResult, ""};
  json callArguments = json::array();
  // Each element becomes one positional argument: ["a", 3] is sent as [{"value":"a"},{"value":3}].
  for (const auto& value : arguments) callArguments.push_back(json{{"value", value}});
  return completion(tab->client->send("Runtime.callFunctionOn", json{{"functionDeclaration", script},
                                                                     {"objectId", *objectId},
                                                                     {"arguments", callArguments},
                                                                     {"returnByValue", true}}));
}

}  // namespace vexa
