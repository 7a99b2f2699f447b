#pragma once
// Everything the web router's rows ask of other subsystems, as one struct of
// functions: the running server fills it with the real services (several of
// them live in layers above this one), tests with recording fakes. A member
// left empty is a capability this build does not have: a row that needs it
// answers that it is not built yet, a question ("is it running?") answers no.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vexa {

class CDPBridge;

struct WebServices {
  using Text = std::optional<std::string>;

  // The automation Chrome's session (CDPBridge::shared()).
  std::function<bool()> chromeIsRunning;
  std::function<bool()> chromeIsConnected;
  std::function<json(const Text& url, bool resetProfile)> launch;
  std::function<json(const std::string& url, bool newTab)> navigate;
  std::function<Text(const std::string& url)> findTarget;
  std::function<json(const std::string& targetId)> attachToTarget;
  std::function<json(const Text& query)> pageSummary;
  std::function<std::string()> pageUrl;
  std::function<std::string()> pageTitle;
  // The browser's targets, each with "id", "type", "url" and "title".
  std::function<std::vector<json>()> chromeTargets;

  // Its tabs, network capture, dialogs, emulation, interception and downloads.
  std::function<json()> disconnect;
  std::function<json()> listTargets;
  std::function<json(const std::string& targetId)> switchTarget;
  std::function<json(const Text& url)> newTab;
  std::function<json(const Text& targetId, const Text& urlPattern)> closeTab;
  std::function<json(const std::string& urlPattern)> adoptTarget;
  std::function<json()> startNetworkCapture;
  std::function<json()> stopNetworkCapture;
  std::function<json(bool accept, const Text& promptText)> handleDialog;
  std::function<json(std::optional<int64_t> width, std::optional<int64_t> height, std::optional<double> dpr,
                     const Text& userAgent, std::optional<bool> mobile)>
      setEmulation;
  std::function<json()> clearEmulation;
  std::function<json(const std::vector<std::string>& block, const std::vector<std::string>& allow,
                     const std::map<std::string, std::string>& headers)>
      setInterception;
  std::function<json()> clearInterception;
  std::function<json(const std::string& dir)> setDownloadDirectory;
  std::function<json()> listDownloads;

  // The page actions: the Chrome table on the bridge the call chose, what a
  // Chrome call gets when that bridge does not run, and the Safari table.
  std::function<bool(CDPBridge& bridge)> bridgeIsRunning;
  std::function<json(const std::shared_ptr<CDPBridge>& bridge, const std::string& action, const json& arguments)>
      chromeAction;
  std::function<json(const std::string& action, const json& arguments)> chromeNotRunning;
  std::function<json(const std::string& action, const json& arguments)> safariAction;

  // The tool search and the scan filter.
  std::function<json(const std::string& query, int64_t topK, const Text& container, const Text& toolType,
                     std::optional<float> minScore)>
      searchTools;
  // Empty: the scan is used as it came.
  std::function<json(const json& scan, const Text& query)> filterScanResponse;

  // The accessibility session's record of the browser surfaces.
  std::function<Text()> targetAppBundleId;
  std::function<void()> markChromeSurface;
  std::function<bool()> chromeSessionActive;
  std::function<Text()> safariTabURL;

  // The tool router: nested calls and the agent session's state.
  std::function<json(const std::string& name, const json& arguments)> callTool;
  std::function<void(const std::string& intent)> setSessionIntent;
  std::function<void(bool started)> setSessionStartedByClient;

  // Notes and tips of a site.
  std::function<void(const std::string& target)> loadTips;
  std::function<void(json& result, const json& arguments)> attachSavedNotes;
  std::function<void(json& result, const std::string& toolName, const json& arguments)> attachRelevantTips;
  std::function<void(const std::string& target, const std::string& note)> saveNote;
};

// What a row answers when the build lacks the capability it needs.
inline json notBuilt(std::string_view what) { return {{"error", std::string(what) + " is not built yet"}}; }

// The member's answer, or the not-built answer for an empty member.
template <class F, class... Args>
json serve(const F& member, std::string_view what, Args&&... args) {
  if (!member) return notBuilt(what);
  return member(std::forward<Args>(args)...);
}

}  // namespace vexa
