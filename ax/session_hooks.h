#pragma once
// What a session needs of the browser bridges, which share its layer: the
// automation Chrome that a session's end lets go, and the Electron sessions
// that take over Electron targets. The program installs them at start-up;
// until then each hook answers as a missing capability would, with an error
// that names it.
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "base/json.h"

namespace vexa {

struct BrowserSurfaceHooks {
  std::function<json(const std::string& bundleId, const std::optional<std::string>& appName)> attachElectron;
  std::function<void(const std::string& bundleId)> detachElectron;
  std::function<std::vector<std::string>()> electronBundleIds;
  // The automation Chrome.
  std::function<bool()> chromeIsRunning;
  std::function<bool()> chromeIsConnected;
  std::function<std::string()> chromePageUrl;
  std::function<std::optional<pid_t>()> chromePid;
  std::function<void()> chromeDisconnect;
};

// The installed hooks; members left empty behave as "not built".
BrowserSurfaceHooks& browserSurfaceHooks();

// Calls through the hooks with the answers of a missing capability.
namespace viaHooks {
json attachElectron(const std::string& bundleId, const std::optional<std::string>& appName);
void detachElectron(const std::string& bundleId);
std::vector<std::string> electronBundleIds();
bool chromeIsRunning();
bool chromeIsConnected();
std::string chromePageUrl();
std::optional<pid_t> chromePid();
void chromeDisconnect();
}  // namespace viaHooks

}  // namespace vexa
