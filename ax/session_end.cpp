/*
 * Tracks which surfaces are in use and ends one or all of them. The mark methods set what
 * activeSurfaces lists and resolveEndSurface matches a target against. endSession asks for the
 * Chrome page first, resolves the target and clears the state in one queue task, then lets go of
 * the observer, the browsers and the flow recording on the caller's thread. Only "safari" and
 * "chrome" end by themselves; any other outcome, an unmatched target included, ends the whole
 * session.
 */
#include "ax/session_manager.h"
#include "base/text.h"
#include "platform/chrome_family.h"
#include "platform/platform.h"

namespace vexa {

namespace {

// The lower-cased host of a URL, or "_" when it has none.
std::string hostOf(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return "_";
  std::string rest = url.substr(scheme + 3);
  auto end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 host has colons of its own, so with a "]" present nothing is cut and
  // "[::1]:8080" keeps its port.
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos)
    authority = authority.substr(0, colon);
  return authority.empty() ? "_" : base::unicodeLower(authority);
}

bool isSafari(const std::optional<std::string>& bundleId) { return bundleId == "com.apple.Safari"; }

}  // namespace

void SessionManager::markSafariSurface(const std::string& url) {
  onQueue([&](State& s) {
    s.safariTabURL = url;
    s.lastBrowserSurface = "safari";
  });
}

void SessionManager::markChromeSurface() {
  onQueue([](State& s) {
    s.chromeSessionActive = true;
    s.lastBrowserSurface = "chrome";
  });
}

std::vector<std::string> SessionManager::activeSurfaces() {
  struct Marks {
    bool chromeSessionActive;
    bool safari;
    std::optional<RunningApplication> targetApp;
  };
  auto marks = onQueue([](State& s) { return Marks{s.chromeSessionActive, s.safariTabURL.has_value(), s.targetApp}; });
  std::vector<std::string> surfaces;
  if (marks.chromeSessionActive || browsers().chromeIsConnected()) surfaces.push_back("chrome");
  if (marks.safari) surfaces.push_back("safari");
  for (auto& id : browsers().electronBundleIds()) surfaces.push_back(id);
  if (auto& app = marks.targetApp) {
    auto& id = app->bundleIdentifier;
    // Safari and Chrome are reported by their marks above, not as the attached application. An
    // application without a bundle identifier still counts as native.
    if (!isSafari(id) && !(id && id->starts_with("com.google.Chrome")))
      surfaces.push_back(app->localizedName ? *app->localizedName : id ? *id : "native");
  }
  return surfaces;
}

std::optional<std::string> SessionManager::resolveEndSurface(State& s, const std::string& target,
                                                             const std::string& chromePage) {
  if (target.empty()) return std::nullopt;
  if (target == "safari" || target == "chrome") return target;
  // A missing name or identifier becomes "", which cannot equal the target because an empty target
  // has already returned.
  std::string appId = s.targetApp ? base::unicodeLower(s.targetApp->bundleIdentifier.value_or("")) : "";
  std::string appName = s.targetApp ? base::unicodeLower(s.targetApp->localizedName.value_or("")) : "";
  if (target == appId || target == appName) return "native";
  if (s.safariTabURL) {
    std::string url = base::unicodeLower(*s.safariTabURL);
    if (url.find(target) != std::string::npos || target.find(hostOf(url)) != std::string::npos) return "safari";
  }
  std::string page = base::unicodeLower(chromePage);
  if (!page.empty() && (page.find(target) != std::string::npos || target.find(hostOf(page)) != std::string::npos))
    return "chrome";
  // A target that looks like an address but matched no page goes to the only web surface in use;
  // with both or neither in use it stays unresolved.
  if (target.find_first_of("./") != std::string::npos) {
    if (s.chromeSessionActive && !s.safariTabURL) return "chrome";
    if (s.safariTabURL && !s.chromeSessionActive) return "safari";
  }
  return std::nullopt;
}

json SessionManager::endSession(const std::optional<std::string>& saveAs, const std::optional<std::string>& target) {
  std::string lowered = base::unicodeLower(target.value_or(""));
  // resolveEndSurface settles these targets without the Chrome page, so the browser is asked only
  // for other ones, and before the queue task starts.
  bool namesSurface = lowered.empty() || lowered == "safari" || lowered == "chrome";
  std::string chromePage = namesSurface ? "" : browsers().chromePageUrl();

  // The state changes in one step; the browser sessions and the flow run after it, off the queue.
  struct Ended {
    std::optional<std::string> surface;
    std::string url;
    std::string name;
    std::string bundle;
    bool chromeSessionActive = false;
    std::shared_ptr<AXObserverBridge> observer;  // stopped off the queue
  };
  Ended ended = onQueue([&](State& s) {
    Ended e;
    e.surface = resolveEndSurface(s, lowered, chromePage);
    if (e.surface == "safari") {
      e.url = s.safariTabURL.value_or("");
      s.safariTabURL.reset();
      if (s.lastBrowserSurface == "safari") s.lastBrowserSurface.reset();
      // Ending Safari detaches the application only if that is Safari itself; another attached
      // application keeps its scanner and last scan.
      if (s.targetApp && isSafari(s.targetApp->bundleIdentifier)) {
        s.targetApp.reset();
        s.scanner.reset();
        s.lastScan.reset();
        e.observer = std::move(s.axObserver);
      }
      return e;
    }
    if (e.surface == "chrome") {
      s.chromeSessionActive = false;
      if (s.lastBrowserSurface == "chrome") s.lastBrowserSurface.reset();
      return e;
    }
    // Name, bundle and Chrome mark are copied out before the resets below, since the disconnect
    // and the report still need them.
    e.name = s.targetApp && s.targetApp->localizedName ? *s.targetApp->localizedName : "none";
    e.bundle = s.targetApp ? s.targetApp->bundleIdentifier.value_or("") : "";
    e.chromeSessionActive = s.chromeSessionActive;
    e.observer = std::move(s.axObserver);
    s.targetApp.reset();
    s.scanner.reset();
    s.lastScan.reset();
    s.safariTabURL.reset();
    s.lastBrowserSurface.reset();
    s.chromeSessionActive = false;
    return e;
  });
  // An element action still waiting holds its own reference, and the observer then lives until
  // that one is dropped too.
  ended.observer.reset();  // stops observing

  if (ended.surface == "safari") return {{"status", "ended"}, {"surface", "safari"}, {"url", ended.url}};

  auto& browser = browsers();
  if (ended.surface == "chrome") {
    if (browser.chromeIsRunning()) browser.chromeDisconnect();
    return {{"status", "ended"}, {"surface", "chrome"}};
  }

  // The mark, the attached application's bundle or a live connection is each enough to disconnect
  // Chrome.
  if (ended.chromeSessionActive || platform::isChromeFamily(ended.bundle) || browser.chromeIsConnected())
    if (browser.chromeIsRunning()) browser.chromeDisconnect();
  auto workspace = platform::get<platform::Workspace>();
  for (auto& id : browser.electronBundleIds()) {
    browser.detachElectron(id);
    for (auto& app : workspace->runningApplications())
      if (app.bundleIdentifier == id) workspace->terminate(app.processIdentifier);
  }
  // Reached only when the whole session ends; ending just Safari or Chrome returns earlier and
  // leaves the recording running. The pointer is null when no recording was handed over.
  if (auto* flows = flows_.load()) flows->endRecording(saveAs);
  json result = {{"status", "ended"}, {"app", ended.name}};
  // The web session ended with it; "app" alone would say nothing had.
  if (ended.chromeSessionActive) result["surface"] = "chrome";
  return result;
}

}  // namespace vexa
