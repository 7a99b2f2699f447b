#pragma once
// Everything the web router's rows ask of other subsystems: functions the
// running server fills with the real services (several of them live in
// layers above this one), and the objects below that the rows call directly;
// tests hand in recording fakes. A member left empty is a capability this
// build does not have: a row that needs it answers that it is not built yet,
// a question ("is it running?") answers no.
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
class DownloadFolder;
class EmbeddingEngine;
class FoundToolRunner;
class NetworkRecording;
class NextStepHelp;
class NoteRecall;
class PageEmulation;
class PageScanCalls;
class ScanFilter;
class TabControl;
class ToolSearch;

struct WebServices {
  using Text = std::optional<std::string>;

  // The automation Chrome's session.
  std::function<bool()> chromeIsRunning;
  std::function<bool()> chromeIsConnected;
  std::function<json(const Text& url, bool resetProfile)> launch;
  // The same for a web start, which scans the page itself: a navigation's
  // answer without the page's summary. When empty, start takes `launch`.
  std::function<json(const Text& url, bool resetProfile)> launchWithoutSummary;
  std::function<std::string()> pageUrl;
  std::function<std::string()> pageTitle;
  // The browser's targets, each with "id", "type", "url" and "title".
  std::function<std::vector<json>()> chromeTargets;

  // The session itself, which a web start scans, and its tabs, navigation
  // and dialogs, network capture, emulation and interception, and downloads,
  // called directly (browser/). Null: the build lacks it, as an empty member
  // above.
  std::shared_ptr<CDPBridge> automationChrome;
  TabControl* tabs = nullptr;
  NetworkRecording* networkCapture = nullptr;
  PageEmulation* emulation = nullptr;
  DownloadFolder* downloads = nullptr;

  // The page actions: the Chrome table (web/chrome_page_actions.h) runs on
  // the bridge the call chose while it runs; the Safari table.
  std::function<bool(CDPBridge& bridge)> bridgeIsRunning;
  // Empty: the Safari table (web/safari_actions.h) serves the call.
  std::function<json(const std::string& action, const json& arguments)> safariAction;
  // The native session's scan of Safari's web area, where the page agent finds nothing.
  std::function<json()> scanWebArea;

  // The Chrome table's neighbours: the automation Chrome's framework state readers.
  std::function<json()> readPageState;
  // A screenshot of the automation Chrome's page, else of the session's
  // window (web/screenshot_capture.h); an Electron call leaves the automation
  // Chrome out, since its page would show another application.
  std::function<json(bool automationChromeFirst)> windowScreenshot;
  std::function<std::string()> sessionIntent;
  // Whether the native session's last scan has a tool of the name.
  std::function<bool(const std::string& toolName)> nativeToolKnown;

  // The accessibility session's record of the browser surfaces.
  std::function<Text()> targetAppBundleId;
  std::function<void()> markChromeSurface;
  std::function<bool()> chromeSessionActive;
  std::function<Text()> safariTabURL;

  // The tool router: nested calls and the agent session's state.
  std::function<json(const std::string& name, const json& arguments)> callTool;
  std::function<void(const std::string& intent)> setSessionIntent;
  std::function<void(bool started)> setSessionStartedByClient;

  // A note the agent leaves for a site.
  std::function<void(const std::string& target, const std::string& note)> saveNote;

  // The assistants below (assist/), called directly. Null: the build lacks
  // it, as an empty member above.
  NextStepHelp* suggest = nullptr;        // next-step help after a scanned tool ran
  FoundToolRunner* foundTools = nullptr;  // a found tool run on its surface
  ToolSearch* toolSearch = nullptr;       // the tool search
  NoteRecall* notes = nullptr;            // saved notes and site tips
  // The page scans of the session a Chrome call chose (browser/page_scan_calls.h).
  PageScanCalls* scans = nullptr;
  // The engine a vision click ranks the screen's texts with (embedding/).
  EmbeddingEngine* embeddings = nullptr;
  // The scan filter (filter/scan_filter.h). Null: the scan is used as it came.
  const ScanFilter* scanFilter = nullptr;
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
