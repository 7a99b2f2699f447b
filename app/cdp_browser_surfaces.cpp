/*
 * Answers the accessibility session's browser calls by forwarding them: Electron calls go through
 * the registry to the bridge of a bundle id, Chrome calls to the single bridge in chrome_, and no
 * state is cached here.
 */
#include "app/cdp_browser_surfaces.h"

#include "browser/cdp_bridge.h"
#include "browser/cdp_registry.h"

namespace vexa {

// Unlike detachElectron, this may make a session, since bridgeFor creates one for an id the
// registry does not hold.
json CDPBrowserSurfaces::attachElectron(const std::string& bundleId, const std::optional<std::string>& appName) {
  return electron_.bridgeFor(bundleId)->attachElectron(bundleId, appName);
}

void CDPBrowserSurfaces::detachElectron(const std::string& bundleId) {
  // Only a session the registry holds: asking for another would make one.
  for (const auto& id : electron_.bundleIDs())
    if (id == bundleId) electron_.bridgeFor(id)->detachElectron();
}

std::vector<std::string> CDPBrowserSurfaces::electronBundleIds() { return electron_.bundleIDs(); }

bool CDPBrowserSurfaces::chromeIsRunning() { return chrome_->isRunning(); }

bool CDPBrowserSurfaces::chromeIsConnected() { return chrome_->tabs().isConnected(); }

std::string CDPBrowserSurfaces::chromePageUrl() { return chrome_->pageUrl(); }

std::optional<pid_t> CDPBrowserSurfaces::chromePid() { return chrome_->chromePid(); }

void CDPBrowserSurfaces::chromeDisconnect() { chrome_->disconnect(); }

}  // namespace vexa
