#pragma once
// What a session needs of subsystems that build on this one: the flow store
// that records a session's steps, and the browser bridges that take over
// Chrome and Electron targets. Those subsystems link against this one, so
// they install their side here at start-up; until then each hook answers as
// a missing capability would, with an error that names it.
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "base/json.h"

namespace vexa {

struct SessionFlowHooks {
  std::function<void(const std::string& appName, const std::optional<std::string>& bundleId,
                     const std::optional<std::string>& targetUrl)>
      beginRecording;
  std::function<void(const std::string& toolName, const json& arguments, const std::optional<std::string>& windowTitle,
                     std::optional<int> elementCount, const std::optional<std::string>& context)>
      recordStep;
  std::function<json(const std::optional<std::string>& name)> endRecording;
};

struct BrowserSurfaceHooks {
  // The web router's session start, given {"browser": "chrome"}.
  std::function<json(const json& arguments)> webStartSession;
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
SessionFlowHooks& sessionFlowHooks();
BrowserSurfaceHooks& browserSurfaceHooks();

// Calls through the hooks with the answers of a missing capability.
namespace viaHooks {
void beginRecording(const std::string& appName, const std::optional<std::string>& bundleId);
void recordStep(const std::string& toolName, const json& arguments, const std::optional<std::string>& windowTitle,
                std::optional<int> elementCount, const std::optional<std::string>& context);
json endRecording(const std::optional<std::string>& name);
json webStartSession(const json& arguments);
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
