#pragma once
// What a session needs of the browser sessions, which share its layer: the
// automation Chrome that a session's end lets go, and the Electron sessions
// that take over Electron targets. The program hands the session the real
// ones at start-up (SessionManager::reachBrowsersThrough); a session without
// them answers as a missing capability would, with an error that names it.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {

class BrowserSurfaces {
 public:
  virtual ~BrowserSurfaces() = default;

  // The Electron application's session: its quits, relaunch and attachment, or an "error".
  virtual json attachElectron(const std::string& bundleId, const std::optional<std::string>& appName) = 0;
  virtual void detachElectron(const std::string& bundleId) = 0;
  virtual std::vector<std::string> electronBundleIds() = 0;

  // The automation Chrome.
  virtual bool chromeIsRunning() = 0;
  virtual bool chromeIsConnected() = 0;
  virtual std::string chromePageUrl() = 0;
  virtual std::optional<pid_t> chromePid() = 0;
  virtual void chromeDisconnect() = 0;
};

// A session's answers before the program hands it the browser sessions: no
// Chrome runs, no Electron session exists, and an attachment names what is missing.
class NoBrowserSurfaces final : public BrowserSurfaces {
 public:
  json attachElectron(const std::string& bundleId, const std::optional<std::string>& appName) override;
  void detachElectron(const std::string&) override {}
  std::vector<std::string> electronBundleIds() override { return {}; }
  bool chromeIsRunning() override { return false; }
  bool chromeIsConnected() override { return false; }
  std::string chromePageUrl() override { return ""; }
  std::optional<pid_t> chromePid() override { return std::nullopt; }
  void chromeDisconnect() override {}
};

}  // namespace vexa
