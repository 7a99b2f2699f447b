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

#include "ax/attached_session.h"
#include "base/json.h"
#include "browser/tab_control.h"
#include "web/agent_session.h"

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
class ToolSearch;

struct WebServices {
  using Text = std::optional<std::string>;

  // The automation Chrome's session.
  std::function<bool()> chromeIsRunning;
  std::function<std::string()> pageUrl;
  std::function<std::string()> pageTitle;
  // The browser's targets, each with "id", "type", "url" and "title".
  std::function<std::vector<json>()> chromeTargets;

  // The session itself, which a web start scans, and its tabs, navigation,
  // launch and dialogs, network capture, emulation and interception, and downloads,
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

  // The Chrome table's neighbours: the automation Chrome's framework state readers.
  std::function<json()> readPageState;
  // A screenshot of the automation Chrome's page, else of the session's
  // window (web/screenshot_capture.h); an Electron call leaves the automation
  // Chrome out, since its page would show another application.
  std::function<json(bool automationChromeFirst)> windowScreenshot;

  // The accessibility session (ax/attached_session.h): the attached
  // application, the browser surfaces, Safari's web area where the page agent
  // finds nothing, and the tools of its last scan. Null: no native session.
  AttachedSession* nativeSession = nullptr;
  // The tool router above (web/agent_session.h): nested calls and the agent
  // session's intent. Null: no nested call is built, and there is no intent.
  AgentSession* agent = nullptr;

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

// The agent session's intent; empty without a session.
inline std::string sessionIntentOf(const WebServices& s) { return s.agent ? s.agent->sessionIntent() : ""; }

// The application the native session is attached to; none without a session.
inline WebServices::Text attachedAppOf(const WebServices& s) {
  return s.nativeSession ? s.nativeSession->targetAppBundleId() : std::nullopt;
}

// What a row answers when the build lacks the capability it needs.
inline json notBuilt(std::string_view what) { return {{"error", std::string(what) + " is not built yet"}}; }

// The automation Chrome's launch, or the not-built answer without its tabs.
inline json launchOf(const WebServices& s, const WebServices::Text& url, bool resetProfile,
                     TabControl::NavigationAnswer answer = TabControl::NavigationAnswer::withSummary) {
  if (!s.tabs) return notBuilt("the automation Chrome's launch");
  return s.tabs->launch(url, resetProfile, answer);
}

// Whether a tab of the automation Chrome is attached; no without its tabs.
inline bool chromeConnected(const WebServices& s) { return s.tabs && s.tabs->isConnected(); }

// The member's answer, or the not-built answer for an empty member.
template <class F, class... Args>
json serve(const F& member, std::string_view what, Args&&... args) {
  if (!member) return notBuilt(what);
  return member(std::forward<Args>(args)...);
}

}  // namespace vexa
