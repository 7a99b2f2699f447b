#include <algorithm>
#include <unordered_set>

#include "base/error_result.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/user_defaults.h"
#include "browser/chrome_identity_guard.h"
#include "browser/downloads.h"
#include "browser/tab_navigation.h"
#include "browser/user_chrome.h"
#include "platform/human_gate.h"

namespace vexa {
namespace {

constexpr const char* kTag = "cdp-bridge";
// Tabs of an earlier browser process reopened by a new one; older ones are forgotten.
constexpr size_t kRememberedTabsReopened = 8;

using base::error;

bool isBlankURL(const std::string& url) {
  return url.empty() || url.rfind("about:", 0) == 0 || url.rfind("chrome://newtab", 0) == 0 ||
         url.rfind("chrome://new-tab", 0) == 0;
}

}  // namespace

void TabNavigation::setUserChromeProbe(std::function<bool()> probe) {
  std::lock_guard guard(settingsLock_);
  userChromeProbe_ = std::move(probe);
}

void TabNavigation::setHumanGate(HumanGate& gate) {
  std::lock_guard guard(settingsLock_);
  humanGate_ = &gate;
}

// A browser started anew has none of the tabs its predecessor had, and the
// pipe lets no browser outlive the process that started it: the remembered
// tabs of the earlier process are reopened at their pages, released, under
// their new ids, so the next visit of an origin still finds its tab. They are
// created together, one round trip for all.
void TabNavigation::restoreRememberedTabs(const std::string& initialTargetId) {
  auto browser = link_.launcher.browser();
  if (!browser) return;
  int key = tabStoreKey();
  auto live = liveTargetIds();
  auto& store = link_.store;
  std::unordered_set<std::string> reopenedURLs;
  std::vector<std::pair<TabStore::Row, CDPClient::Pending>> created;
  for (const auto& row : store.listTabs(key)) {
    if (live.contains(row.targetId) || row.targetId == initialTargetId) continue;
    if (isBlankURL(row.url) || reopenedURLs.size() >= kRememberedTabsReopened || reopenedURLs.contains(row.url)) {
      store.remove(row.targetId);
      continue;
    }
    reopenedURLs.insert(row.url);
    created.emplace_back(row, browser->sendLater("Target.createTarget", json{{"url", row.url}, {"background", true}}));
  }
  for (auto& [row, pending] : created) {
    auto id = base::textField(pending.wait(), "targetId");
    if (!id) {
      store.remove(row.targetId);
      continue;
    }
    store.retarget(row.targetId, *id);
    link_.ownTabs({*id});
    Log::info(kTag, "Reopened remembered tab " + *id + " at " + row.url);
  }
}

// The first tab of a new browser takes over the remembered tab of the origin
// it is sent to, the one at that very page when there is one: reopening that
// tab as well would load the page twice, and the session would move into a
// background tab.
void TabNavigation::handOverRememberedTab(const std::string& initialTargetId, const std::string& url) {
  auto live = liveTargetIds();
  auto& store = link_.store;
  std::string origin = TabStore::origin(url);
  std::optional<TabStore::Row> chosen;
  for (auto& row : store.listTabs(tabStoreKey())) {
    if (live.contains(row.targetId) || row.origin != origin) continue;
    if (!chosen || (row.url == url && chosen->url != url)) chosen = std::move(row);
  }
  if (chosen) store.retarget(chosen->targetId, initialTargetId);
}

// The page's url and title become the session's and the tab's claim.
std::pair<std::string, std::string> TabNavigation::claimPage(const std::string& targetId, CDPClient& client) {
  auto reading = readPage(client);
  std::string url = reading.url.value_or("");
  std::string title = reading.title.value_or("");
  link_.recordPage(url, title);
  link_.store.claim(targetId, tabStoreKey(), TabStore::origin(url), url, title);
  return {url, title};
}

json TabNavigation::launchResult(const std::string& status, const std::string& targetId,
                                 const std::shared_ptr<CDPClient>& client) {
  auto [pageUrl, pageTitle] = claimPage(targetId, *client);
  return json{{"status", status},   {"port", link_.launcher.port()}, {"transport", "cdp"}, {"url", pageUrl},
              {"title", pageTitle}, {"target_id", targetId}};
}

json TabNavigation::launch(const std::optional<std::string>& url, bool resetProfile, NavigationAnswer answer) {
  std::lock_guard operation(link_.tabOperations);
  return answerNavigation(launchLocked(url, resetProfile), answer);
}

json TabNavigation::launchLocked(const std::optional<std::string>& url, bool resetProfile) {
  if (isConnected()) {
    if (url) return navigateLocked(*url, false);
    return json{{"status", "already_running"}, {"port", link_.launcher.port()}};
  }

  if (auto stale = link_.releaseCurrentTab()) {
    stale->disconnect();
    link_.resetPage();
  }

  // The automation browser's pipe ends with this process, so a browser that
  // is still up is the one this launcher holds.
  bool spawned = !link_.launcher.isRunning();
  if (spawned) {
    std::function<bool()> probe;
    {
      std::lock_guard guard(settingsLock_);
      probe = userChromeProbe_;
    }
    bool userChromeRunning = probe ? probe() : user_chrome::isRunning();
    if (base::UserDefaults::standard().boolean("vexa_require_user_chrome") && !userChromeRunning)
      return error(
          "Please open Google Chrome first, then retry. Vexa runs a separate Chrome profile and can't start while "
          "your main Chrome is closed.");
    if (!link_.launcher.launch(resetProfile))
      return error(link_.launcher.lastLaunchError().value_or(
          "Failed to launch Chrome (no further diagnosis available). Is Google Chrome installed?"));
  }
  int port = link_.launcher.port();

  std::vector<json> pages;
  for (auto& target : link_.launcher.targets())
    if (base::textField(target, "type") == "page") pages.push_back(std::move(target));
  bool onProfilePicker = !pages.empty() && std::all_of(pages.begin(), pages.end(), [](const json& page) {
    return base::textField(page, "url").value_or("").rfind("chrome://profile-picker", 0) == 0;
  });
  // Driving a browser that has no profile loaded can crash it: the user picks one first.
  if (onProfilePicker) {
    Log::info(kTag, std::string(spawned ? "Launched" : "Reattached") +
                        " Chrome is on profile picker \u2014 requesting human gate");
    HumanGate* gate;
    {
      std::lock_guard guard(settingsLock_);
      gate = humanGate_;
    }
    if (!gate) return error("The human gate is not available in this process");
    return gate->request("chrome_profile_picker",
                         "Vexa's Chrome is stuck on the profile picker. Click the 'Default' profile in the Chrome "
                         "window, then call `web resume` to continue.",
                         "Vexa paused instead of driving CDP against a browser with no loaded profile \u2014 that "
                         "can crash the Chrome process.",
                         "chrome://profile-picker/");
  }

  std::string targetId;
  bool restored = false;
  if (spawned) {
    auto id = pages.empty() ? std::nullopt : base::textField(pages.front(), "id");
    if (!id) {
      link_.launcher.terminate();
      return error("Chrome spawned on port " + std::to_string(port) + " but no page target found");
    }
    targetId = *id;
    if (url && !isBlankURL(*url)) handOverRememberedTab(targetId, *url);
  } else {
    auto remembered = link_.store.targetIds(port);
    link_.ownTabs(remembered);
    if (auto reused = restoreOwnedTab(url, port)) {
      targetId = *reused;
      restored = true;
    } else {
      auto created = createOwnedTab(port, url);
      // A browser that died under the call is started anew.
      if (!created && !link_.launcher.isRunning()) return launchLocked(url, resetProfile);
      if (!created) return error(created.error().empty() ? "Failed to create owned tab on reattach" : created.error());
      targetId = *created;
    }
  }

  auto connected = link_.launcher.connectToTarget(targetId);
  if (!connected) {
    if (spawned) link_.launcher.terminate();
    return error("Failed to connect CDP WebSocket to owned tab on port " + std::to_string(port));
  }
  auto client = *connected;
  bool hasURL = url && !url->empty();
  // A new browser's first tab is blank and goes to the URL at once.
  bool replaced = spawned && hasURL && !isBlankURL(*url);
  link_.prepare(client, targetId, replaced);
  link_.takeTab(client, targetId);

  if (!link_.downloads.directory())
    link_.downloads.setDirectory((base::supportDir() / "downloads" / targetId.substr(0, 8)).string());
  Log::info(kTag, std::string("CDP ") + (spawned ? "spawned, claimed initial tab" : "reattached, created owned tab") +
                      " " + targetId + " on port " + std::to_string(port));
  if (auto guard = link_.identityGuard()) guard->start();

  // The first page loads before the remembered tabs are reopened beside it.
  if (spawned && hasURL) {
    clearNavigationEvidence();
    json navigated = navigateCurrentTab(client, *url);
    restoreRememberedTabs(targetId);
    return navigated;
  }
  if (spawned) restoreRememberedTabs(targetId);
  // A restored tab may show another page of the origin than the one asked for.
  if (restored && hasURL && readPage(*client).url != *url) return navigateLocked(*url, false);

  if (!loadState(*client).complete) waitForLoad(loadWaits().second);
  return launchResult(spawned ? "launched" : "reattached", targetId, client);
}

}  // namespace vexa
