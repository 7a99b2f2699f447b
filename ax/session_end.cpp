#include "ax/session_manager.h"
#include "ax/session_seams.h"
#include "ax/text_util.h"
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
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos)
    authority = authority.substr(0, colon);
  return authority.empty() ? "_" : ax::lowercased(authority);
}

bool isSafari(const std::optional<std::string>& bundleId) { return bundleId == "com.apple.Safari"; }

}  // namespace

void SessionManager::markSafariSurface(const std::string& url) {
  withLock([&] {
    safariTabURL = url;
    lastBrowserSurface = "safari";
  });
}

void SessionManager::markChromeSurface() {
  withLock([&] {
    chromeSessionActive = true;
    lastBrowserSurface = "chrome";
  });
}

std::vector<std::string> SessionManager::activeSurfaces() {
  return withLock([&] {
    std::vector<std::string> surfaces;
    if (chromeSessionActive || seams::chromeIsConnected()) surfaces.push_back("chrome");
    if (safariTabURL) surfaces.push_back("safari");
    for (auto& id : seams::electronBundleIds()) surfaces.push_back(id);
    if (targetApp) {
      auto& id = targetApp->bundleIdentifier;
      if (!isSafari(id) && !(id && id->starts_with("com.google.Chrome")))
        surfaces.push_back(targetApp->localizedName ? *targetApp->localizedName : id ? *id : "native");
    }
    return surfaces;
  });
}

std::optional<std::string> SessionManager::resolveEndSurface(const std::string& target) {
  return withLock([&]() -> std::optional<std::string> {
    if (target.empty()) return std::nullopt;
    if (target == "safari" || target == "chrome") return target;
    std::string appId = targetApp ? ax::lowercased(targetApp->bundleIdentifier.value_or("")) : "";
    std::string appName = targetApp ? ax::lowercased(targetApp->localizedName.value_or("")) : "";
    if (target == appId || target == appName) return "native";
    if (safariTabURL) {
      std::string url = ax::lowercased(*safariTabURL);
      if (url.find(target) != std::string::npos || target.find(hostOf(url)) != std::string::npos) return "safari";
    }
    std::string page = ax::lowercased(seams::chromePageUrl());
    if (!page.empty() && (page.find(target) != std::string::npos || target.find(hostOf(page)) != std::string::npos))
      return "chrome";
    if (target.find_first_of("./") != std::string::npos) {
      if (chromeSessionActive && !safariTabURL) return "chrome";
      if (safariTabURL && !chromeSessionActive) return "safari";
    }
    return std::nullopt;
  });
}

json SessionManager::endSession(const std::optional<std::string>& saveAs, const std::optional<std::string>& target) {
  return withLock([&]() -> json {
    auto surface = resolveEndSurface(ax::lowercased(target.value_or("")));

    if (surface == "safari") {
      std::string url = safariTabURL.value_or("");
      safariTabURL.reset();
      if (lastBrowserSurface == "safari") lastBrowserSurface.reset();
      if (targetApp && isSafari(targetApp->bundleIdentifier)) {
        targetApp.reset();
        scanner.reset();
        lastScan.reset();
        axObserver.reset();  // stops observing
      }
      return {{"status", "ended"}, {"surface", "safari"}, {"url", url}};
    }

    if (surface == "chrome") {
      chromeSessionActive = false;
      if (lastBrowserSurface == "chrome") lastBrowserSurface.reset();
      if (seams::chromeIsRunning()) seams::chromeDisconnect();
      return {{"status", "ended"}, {"surface", "chrome"}};
    }

    std::string name = targetApp && targetApp->localizedName ? *targetApp->localizedName : "none";
    std::string bundle = targetApp ? targetApp->bundleIdentifier.value_or("") : "";
    axObserver.reset();
    if (chromeSessionActive || ax::lowercased(bundle).find("chrome") != std::string::npos || seams::chromeIsConnected())
      if (seams::chromeIsRunning()) seams::chromeDisconnect();
    auto workspace = platform::get<platform::Workspace>();
    for (auto& id : seams::electronBundleIds()) {
      seams::detachElectron(id);
      for (auto& app : workspace->runningApplications())
        if (app.bundleIdentifier == id) workspace->terminate(app.processIdentifier);
    }
    seams::endRecording(saveAs);
    targetApp.reset();
    scanner.reset();
    lastScan.reset();
    safariTabURL.reset();
    lastBrowserSurface.reset();
    chromeSessionActive = false;
    return {{"status", "ended"}, {"app", name}};
  });
}

}  // namespace vexa
