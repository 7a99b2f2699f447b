#pragma once
// Everything the web router's rows ask of other subsystems, each an object
// they call directly: the running server hands in the real services, tests
// recording fakes. A member left null is a capability this build does not
// have: a row that needs it answers that it is not built yet, a question
// ("is it running?") answers no.
#include <cstdint>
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

class AgentScreenshot;
class CDPBridge;
class DownloadFolder;
class EmbeddingEngine;
class FoundToolRunner;
class NetworkRecording;
class NextStepHelp;
class NoteRecall;
class PageEmulation;
class PageScanCalls;
class PageState;
class ScanFilter;
class ToolSearch;

struct WebServices {
  using Text = std::optional<std::string>;

  // The automation Chrome's session, which a web start scans, and its tabs,
  // navigation, launch and dialogs, network capture, emulation and
  // interception, and downloads (browser/). Null: the build lacks it, and a
  // question about it ("is it running?") answers no.
  std::shared_ptr<CDPBridge> automationChrome;
  TabControl* tabs = nullptr;
  NetworkRecording* networkCapture = nullptr;
  PageEmulation* emulation = nullptr;
  DownloadFolder* downloads = nullptr;

  // The page scans of the session a Chrome call chose (browser/page_scan_calls.h).
  PageScanCalls* scans = nullptr;
  // The framework state of the automation Chrome's page (filter/page_state_reader.h).
  PageState* pageState = nullptr;
  // A screenshot of the automation Chrome's page, else of the session's
  // window (web/screenshot_capture.h); an Electron call leaves the automation
  // Chrome out, since its page would show another application.
  AgentScreenshot* screenshots = nullptr;
  // The engine a vision click ranks the screen's texts with (embedding/).
  EmbeddingEngine* embeddings = nullptr;
  // The scan filter (filter/scan_filter.h). Null: the scan is used as it came.
  const ScanFilter* scanFilter = nullptr;

  // The accessibility session (ax/attached_session.h): the attached
  // application, the browser surfaces, Safari's web area where the page agent
  // finds nothing, and the tools of its last scan. Null: no native session.
  AttachedSession* nativeSession = nullptr;
  // The tool router above (web/agent_session.h): nested calls and the agent
  // session's intent. Null: no nested call is built, and there is no intent.
  AgentSession* agent = nullptr;

  // The assistants below (assist/). Null: the build lacks it.
  NextStepHelp* suggest = nullptr;        // next-step help after a scanned tool ran
  FoundToolRunner* foundTools = nullptr;  // a found tool run on its surface
  ToolSearch* toolSearch = nullptr;       // the tool search
  NoteRecall* notes = nullptr;            // saved notes, site tips, and the notes the agent leaves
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

// Whether the automation Chrome runs; no without its tabs.
inline bool chromeRunning(const WebServices& s) { return s.tabs && s.tabs->isRunning(); }

// The address the automation Chrome last recorded for its page; empty without its tabs.
inline std::string chromePageUrl(const WebServices& s) { return s.tabs ? s.tabs->pageUrl() : ""; }

}  // namespace vexa
