#pragma once
// The accessibility session's view of the browser sessions beside it: the
// automation Chrome's session, and the registry of the Electron sessions.
#include <memory>

#include "ax/browser_surfaces.h"

namespace vexa {

class CDPBridge;
class CDPRegistry;

class CDPBrowserSurfaces final : public BrowserSurfaces {
 public:
  CDPBrowserSurfaces(std::shared_ptr<CDPBridge> chrome, CDPRegistry& electron)
      : chrome_(std::move(chrome)), electron_(electron) {}

  json attachElectron(const std::string& bundleId, const std::optional<std::string>& appName) override;
  void detachElectron(const std::string& bundleId) override;
  std::vector<std::string> electronBundleIds() override;
  bool chromeIsRunning() override;
  bool chromeIsConnected() override;
  std::string chromePageUrl() override;
  std::optional<pid_t> chromePid() override;
  void chromeDisconnect() override;

 private:
  std::shared_ptr<CDPBridge> chrome_;
  CDPRegistry& electron_;
};

}  // namespace vexa
