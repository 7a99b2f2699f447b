/*
 * Builds a browser session out of its parts and finds the session a caller means. Each part gets a
 * link of references and callbacks, and through these a tab change, an input or a scan reaches the
 * other parts it needs. The page, the client and the tab ids live on the state queue, which the
 * parts share for their own records, so related values can be read in one step; the identity guard
 * is kept under a separate lock.
 */
#include "browser/cdp_bridge.h"

#include <algorithm>
#include <cctype>

#include "base/json_fields.h"
#include "base/text.h"
#include "browser/cdp_registry.h"
#include "browser/chrome_identity_guard.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace vexa {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the session's parts see of it: its state queue, its tab and its lifetime.
SessionLink linkTo(CDPBridge& session, base::SerialQueue& stateQueue) {
  // The lifetime is asked for at each call and not stored now: links are made while the session is
  // being constructed, when weak_from_this still gives an empty pointer.
  return SessionLink{
      .stateQueue = stateQueue,
      .currentTab =
          [&session] {
            // Client, target id and address are copied in one step, so a part never pairs the
            // connection of one tab with the id of another.
            return session.withState(
                [](CDPBridge::State& s) { return SessionTab{s.client, s.currentTargetId, s.pageUrl}; });
          },
      .lifetime = [&session] { return std::weak_ptr<void>(session.weak_from_this()); },
  };
}

// The localized name of the first running application with that id.
std::string runningApplicationName(const std::string& bundleID) {
  // Where no workspace is installed there are no applications to ask; the empty name makes forApp
  // skip the id.
  if (!platform::isInstalled<platform::Workspace>()) return "";
  for (const auto& app : platform::get<platform::Workspace>()->runningApplications())
    if (app.bundleIdentifier == bundleID) return base::asciiLower(app.localizedName.value_or(""));
  return "";
}

}  // namespace

// Members are constructed in the order the class declares them, whatever the order here. The
// callbacks may reach parts that do not exist yet at that moment, so a part must keep them for
// later and not call them from its own constructor.
CDPBridge::CDPBridge(Role role, uint16_t defaultPort, TabStore& tabStore)
    : role(std::move(role)),
      defaultPort(defaultPort),
      tabStore_(tabStore),
      tabRecording_(linkTo(*this, stateQueue_), [this] { networkActivity_.flushBurst(); }),
      networkCapture_(linkTo(*this, stateQueue_)),
      emulation_(linkTo(*this, stateQueue_)),
      downloads_(linkTo(*this, stateQueue_)),
      agentWorld_(AgentWorldLink{
          .session = linkTo(*this, stateQueue_),
          .attachHandlers =
              [this](const std::shared_ptr<CDPClient>& client, const std::optional<std::string>& targetId) {
                networkActivity_.attach(*client);
                dialogs_.attach(client, targetId);
                // A capture running when the session moves on goes on recording here.
                networkCapture_.follow(client);
              },
          // Interception and emulation stay with the session when it moves to another tab.
          .carrySettings = [this](const std::shared_ptr<CDPClient>& client) { emulation_.applyTo(client); },
          .tabHeldByDialog = [this](const std::string& targetId) { return dialogs_.holdsTab(targetId); },
      }),
      input_(inputLink()),
      pageScans_(PageLink{
          .session = linkTo(*this, stateQueue_),
          .launcher = launcher_,
          .downloads = downloads_,
          .input = input_,
          .currentPage = [this] { return currentPage(); },
          .recordPage =
              [this](const Text& url, const Text& title) {
                if (url) state_.pageUrl = *url;
                if (title) state_.pageTitle = *title;
                return PageIdentity{state_.pageUrl, state_.pageTitle};
              },
          .agentWorld = agentWorld_,
          .pendingDialog = [this] { return dialogs_.pending(); },
          .waitForNetworkIdle = [this](int minWaitMs, int quietMs,
                                       int maxMs) { return networkActivity_.waitForIdle(minWaitMs, quietMs, maxMs); },
          .adoptSpawnedTab =
              [this](CDPClient& client, const std::string& priorUrl, const std::set<std::string>& idsBefore) {
                return tabs_.adoptSpawnedTab(client, priorUrl, idsBefore);
              },
      }),
      viewport_(linkTo(*this, stateQueue_)),
      networkActivity_(ActivityLink{
          .session = linkTo(*this, stateQueue_),
          .mainFrameId = [this] { return agentWorld_.mainFrameId(); },
      }),
      dialogs_(linkTo(*this, stateQueue_)),
      tabs_(tabLink()) {}

InputLink CDPBridge::inputLink() {
  return InputLink{
      .session = linkTo(*this, stateQueue_),
      .targets = [this] { return launcher_.targets(); },
      .agentWorld = agentWorld_,
      .waitForNetworkIdle = [this](int minWaitMs, int quietMs,
                                   int maxMs) { return networkActivity_.waitForIdle(minWaitMs, quietMs, maxMs); },
      .followUnfollowedLink =
          [this](CDPClient& client, const std::string& href, Clock::time_point clickedAt,
                 bool unreadableLocationStayed) {
            return tabs_.navigateToUnfollowedLink(client, href, clickedAt, unreadableLocationStayed);
          },
      .adoptSpawnedTab =
          [this](CDPClient& client, const std::string& priorUrl, const std::set<std::string>& idsBefore) {
            return tabs_.adoptSpawnedTab(client, priorUrl, idsBefore);
          },
      .pendingDialog = [this] { return dialogs_.pending(); },
      .pendingDialogInOtherTab = [this] { return dialogs_.pendingInOtherTab(); },
      .pageActivity = [this] { return pageActivity(); },
  };
}

// The frame counts run since the session began, so differences are what tell: documentsLoaded at 4
// before an action and 5 after it means that the main frame committed one document in between.
PageActivity CDPBridge::pageActivity() {
  // The parts' records all live on the state queue: one step reads them together.
  return stateQueue_.sync([this] {
    PageActivity activity;
    // The parts take the same queue again inside this step, so it relies on a nested sync running
    // in place; a queue that waited for its turn would wait for itself.
    networkActivity_.withState([&](NetworkActivity::State& s) {
      activity.pageRequests = s.pageRequestsSent;
      activity.documentRequests = s.documentRequestsSent;
    });
    auto frame = agentWorld_.mainFrameEvents();
    activity.navigationsRequested = frame.navigationsRequested;
    activity.documentsLoaded = frame.documentsLoaded;
    activity.movesWithinDocument = frame.movesWithinDocument;
    activity.documentUrl = frame.navigatedUrl;
    activity.dialogsOpened = dialogs_.withState([](JavaScriptDialogs::State& s) { return s.dialogsShown; });
    return activity;
  });
}

// Like inputLink, called from the constructor, so it may only bind references and store callbacks,
// not read from a part.
TabLink CDPBridge::tabLink() {
  return TabLink{
      .session = linkTo(*this, stateQueue_),
      .launcher = launcher_,
      .tabOperations = tabOperationLock_,
      .store = tabStore_,
      .scans = pageScans_,
      .input = input_,
      .emulation = emulation_,
      .downloads = downloads_,
      .prepare =
          [this](const std::shared_ptr<CDPClient>& client, const std::string& targetId, bool replacedAtOnce) {
            // Known before the connection waits on its tab, which its opener's dialog may hold.
            for (const auto& target : launcher_.targets())
              if (auto opener = base::textField(target, "opener_id"); opener && base::textField(target, "id") == targetId)
                dialogs_.relate(targetId, *opener);
            agentWorld_.prepareConnection(
                client, replacedAtOnce ? LoadedDocument::replacedAtOnce : LoadedDocument::kept, targetId);
            // The tab's dialogs are heard, and answered, also after the session moves to another tab.
            dialogs_.watch(targetId, [this, &targetId] { return launcher_.connectToTarget(targetId); });
          },
      .resetPage = [this] { resetPageState(); },
      .waitForNetworkIdle = [this](int minWaitMs, int quietMs,
                                   int maxMs) { return networkActivity_.waitForIdle(minWaitMs, quietMs, maxMs); },
      .pendingDialog = [this] { return dialogs_.pending(); },
      .answerDialog = [this](bool accept, const Text& promptText) { return dialogs_.answer(accept, promptText); },
      .navigationGate =
          [this](const std::string& requestedURL, const std::string& finalURL, const std::string& title) {
            // A load error is looked for first and wins; detectGate is asked only when there is
            // none.
            auto report = classifyNavigationError(requestedURL, finalURL);
            return report ? report : detectGate(requestedURL, finalURL, title);
          },
      .disconnect = [this] { return disconnect(); },
      .identityGuard = [this] { return identityGuard(); },
      .recordPage =
          [this](const Text& url, const Text& title) {
            // An absent value leaves the recorded one: an address without a title changes the
            // address and keeps the old title. The answer is read in the same step, so it shows
            // both as they stand after the change.
            return withState([&](State& s) {
              if (url) s.pageUrl = *url;
              if (title) s.pageTitle = *title;
              return PageIdentity{s.pageUrl, s.pageTitle};
            });
          },
      .pageEvents =
          [this] {
            // The agent world's record and the network activity live on the state queue: one step reads both.
            return stateQueue_.sync([this] {
              auto frame = agentWorld_.mainFrameEvents();
              return TabLink::PageEvents{.loadAt = frame.loadAt,
                                         .networkIdleAt = frame.networkIdleAt,
                                         .mainFrameNavigatedAt = frame.navigatedAt,
                                         .mainDocumentRequestAt = networkActivity_.lastDocumentRequestAt()};
            });
          },
      .recordLoadOutcome =
          [this](const std::string& outcome) { withState([&](State& s) { s.lastLoadOutcome = outcome; }); },
      .forgetNavigationEvidence =
          [this] {
            // Belongs before a navigation starts: what the previous one left could otherwise be
            // taken for the new one's, and a later call would erase the new evidence.
            networkActivity_.forgetMainDocument();
            withState([](State& s) { s.lastLoadOutcome.clear(); });
          },
      .followNavigation = [this](const std::string& loaderId) { networkActivity_.followNavigation(loaderId); },
      .ownedTabs = [this] { return withState([](State& s) { return s.ownedTargetIds; }); },
      .ownTabs =
          [this](const std::set<std::string>& targetIds) {
            withState([&](State& s) { s.ownedTargetIds.insert(targetIds.begin(), targetIds.end()); });
          },
      .takeTab =
          [this](const std::shared_ptr<CDPClient>& client, const std::string& targetId) {
            // The id and the client change together, so no reader sees a half-made move. The
            // former client is handed back, since the session no longer refers to it.
            return withState([&](State& s) {
              s.ownedTargetIds.insert(targetId);
              s.currentTargetId = targetId;
              return std::exchange(s.client, client);
            });
          },
      .dropTab =
          [this](const std::string& targetId) {
            // The id is cleared only if this is the current tab, so dropping a background tab
            // leaves the session where it is.
            withState([&](State& s) {
              s.ownedTargetIds.erase(targetId);
              if (s.currentTargetId == targetId) s.currentTargetId.reset();
            });
            dialogs_.dropTab(targetId);
          },
      .releaseCurrentTab =
          [this] {
            return withState([](State& s) {
              std::shared_ptr<CDPClient> client;
              // Without a current target id the client stays and the caller gets null. A released
              // tab remains among the owned ones; dropTab is what takes it out.
              if (s.currentTargetId) {
                client = std::exchange(s.client, nullptr);
                s.currentTargetId.reset();
              }
              return client;
            });
          },
  };
}

// Can return before the body has run, so the caller must not count on the change yet, and the body
// must own whatever it uses instead of referring to the caller's locals.
void CDPBridge::postState(std::function<void(State&)> body) {
  stateQueue_.post([this, body = std::move(body)] { body(state_); });
}

std::shared_ptr<CDPBridge> CDPBridge::shared() {
  // The pointer is never freed, so the session outlives the destruction of static objects at exit.
  // The first caller builds it while others wait; nothing run inside this initialiser may call
  // shared() on the same thread, which would re-enter it.
  static auto* bridge = [] {
    auto* made =
        new std::shared_ptr<CDPBridge>(std::make_shared<CDPBridge>(Role::chrome(), kChromePort, TabStore::shared()));
    // The guard takes the finished session, so it is made second, and it is set before it starts
    // so that identityGuard() finds it once it runs.
    auto guard = std::make_shared<ChromeIdentityGuard>(*made);
    (*made)->setIdentityGuard(guard);
    guard->start();
    return made;
  }();
  return *bridge;
}

// Scans get the whole analysis and the viewport only its snapshot part; set together, both read
// snapshots the same way.
void CDPBridge::analysePagesWith(PageAnalysis analysis) {
  pageScans_.analyseWith(analysis);
  viewport_.readSnapshotsWith(analysis.snapshots);
}

// Hands out a copy of the pointer made under the lock, so the guard stays alive for the caller
// even if another is set meanwhile.
std::shared_ptr<ChromeIdentityGuard> CDPBridge::identityGuard() {
  std::lock_guard guard(settingsLock_);
  return identityGuard_;
}

void CDPBridge::setIdentityGuard(std::shared_ptr<ChromeIdentityGuard> guard) {
  std::lock_guard lock(settingsLock_);
  identityGuard_ = std::move(guard);
}

std::shared_ptr<CDPBridge> CDPBridge::current() {
  if (auto active = CDPRegistry::shared().activeBridge()) return active;
  return shared();
}

// Tries the surest match first: the word chrome, an exact bundle id, part of a running
// application's name, then part of a page address. The hint " Chrome " becomes "chrome" and gives
// the shared session. Null means that nothing matched, so the result must be tested.
std::shared_ptr<CDPBridge> CDPBridge::forApp(const std::string& hint) {
  std::string h = base::asciiLower(base::trimmed(hint, base::kBlanks));
  // An empty hint is contained in any address, so without this the search below would settle on
  // the Chrome session.
  if (h.empty()) return nullptr;
  if (h == "chrome") return shared();

  auto& registry = CDPRegistry::shared();
  auto ids = registry.bundleIDs();
  // All ids are compared before any name, so a full id is not lost to an earlier application whose
  // name happens to contain it.
  for (const auto& id : ids)
    if (base::asciiLower(id) == h) return registry.bridgeFor(id);
  for (const auto& id : ids) {
    std::string name = runningApplicationName(id);
    if (!name.empty() && contains(name, h)) return registry.bridgeFor(id);
  }
  auto pageUrlContains = [&h](CDPBridge& bridge) {
    // The address is lower-cased because the hint already is. A session with no page recorded has
    // an empty address and cannot match.
    return contains(base::asciiLower(bridge.withState([](State& s) { return s.pageUrl; })), h);
  };
  if (pageUrlContains(*shared())) return shared();
  for (const auto& id : ids)
    if (auto bridge = registry.bridgeFor(id); pageUrlContains(*bridge)) return bridge;
  return nullptr;
}

bool CDPBridge::isRunning() { return launcher_.isRunning(); }

uint16_t CDPBridge::port() { return launcher_.port(); }

std::optional<pid_t> CDPBridge::chromePid() { return launcher_.pid(); }

CDPBridge::PageIdentity CDPBridge::currentPage() {
  return withState([](State& s) { return PageIdentity{s.pageUrl, s.pageTitle}; });
}

// Clears what is known of the page and nothing of the tab: the client, the target id and the owned
// tabs stay.
void CDPBridge::resetPageState() {
  pageScans_.forget();
  withState([](State& s) {
    s.pageUrl.clear();
    s.pageTitle.clear();
  });
}

std::string CDPBridge::pageUrl() {
  return withState([](State& s) { return s.pageUrl; });
}

// The caller shares ownership, so the client object stays valid after the session moves to another
// tab. Null while the session has none.
std::shared_ptr<CDPClient> CDPBridge::client() {
  return withState([](State& s) { return s.client; });
}

}  // namespace vexa
