// The web router's services in the running server. A capability whose
// subsystem has not landed stays empty, so its row says it is not built yet.
#include "app/live_objects.h"
#include "app/tool_router.h"
#include "assist/assistants.h"
#include "ax/session_manager.h"
#include "browser/cdp_bridge.h"
#include "browser/page_scan_calls.h"
#include "filter/page_state_reader.h"
#include "filter/response_filter.h"
#include "platform/human_gate.h"
#include "stores/note_store.h"
#include "web/screenshot_capture.h"
#include "web/web_router.h"

namespace vexa {
namespace {

// Every web row that reaches the automation Chrome reaches this one session.
void fillAutomationChrome(WebServices& s, const std::shared_ptr<CDPBridge>& chrome) {
  s.automationChrome = chrome;
  s.chromeIsRunning = [chrome] { return chrome->isRunning(); };
  s.chromeIsConnected = [chrome] { return chrome->tabs().isConnected(); };
  s.pageUrl = [chrome] { return chrome->pageUrl(); };
  s.pageTitle = [chrome] { return chrome->currentPage().title; };
  s.chromeTargets = [chrome] { return chrome->isRunning() ? chrome->launcher().targets() : std::vector<json>{}; };
  s.launch = [chrome](const WebServices::Text& url, bool resetProfile) {
    return chrome->tabs().launch(url, resetProfile);
  };
  // Start scans the page itself once the launch or the navigation is done.
  s.launchWithoutSummary = [chrome](const WebServices::Text& url, bool resetProfile) {
    return chrome->tabs().launch(url, resetProfile, TabNavigation::NavigationAnswer::locationOnly);
  };
  s.bridgeIsRunning = [](CDPBridge& bridge) { return bridge.isRunning(); };
  // The shared session lives as long as the process: its parts outlive every call.
  s.tabs = &chrome->tabs();
  s.networkCapture = &chrome->networkCapture();
  s.emulation = &chrome->emulation();
  s.downloads = &chrome->downloads();
}

void fillPageActions(WebServices& s, const std::shared_ptr<CDPBridge>& chrome, Assistants& assistants,
                     EmbeddingEngine& engine) {
  s.scanWebArea = [] { return SessionManager::shared().scanWebArea(); };
  static auto* pageState = new PageStateReader;
  s.readPageState = [chrome] { return pageState->readState(*chrome); };
  static auto* scans = new SessionScanCalls(engine);
  s.scans = scans;
  s.embeddings = &engine;
  s.scanFilter = &liveResponseFilter();
  s.windowScreenshot = [](bool automationChromeFirst) {
    return liveScreenshotCapture().capture(automationChromeFirst);
  };
  s.suggest = &assistants.suggestions;
  s.sessionIntent = [] { return ToolRouter::shared().session().sessionIntent(); };
  s.nativeToolKnown = [](const std::string& toolName) {
    auto scan = SessionManager::shared().lastScanSnapshot();
    if (!scan) return false;
    for (const auto& element : scan->elements)
      if (element.toolName == toolName) return true;
    return false;
  };
  s.foundTools = &assistants.foundTools;
}

void fillToolsSessionAndNotes(WebServices& s, Assistants& assistants) {
  s.toolSearch = &assistants.toolSearch;

  s.targetAppBundleId = []() -> WebServices::Text {
    auto app = SessionManager::shared().targetAppSnapshot();
    return app ? app->bundleIdentifier : std::nullopt;
  };
  s.markChromeSurface = [] { SessionManager::shared().markChromeSurface(); };
  s.chromeSessionActive = [] { return SessionManager::shared().chromeSessionActiveSnapshot(); };
  s.safariTabURL = [] { return SessionManager::shared().safariTabURLSnapshot(); };

  s.callTool = [](const std::string& name, const json& arguments) {
    return ToolRouter::shared().callTool(name, arguments);
  };
  s.setSessionIntent = [](const std::string& intent) { ToolRouter::shared().session().setSessionIntent(intent); };
  s.setSessionStartedByClient = [](bool started) {
    ToolRouter::shared().session().setSessionStartedByClient(started);
  };

  s.notes = &assistants.tips;
  s.saveNote = [](const std::string& target, const std::string& note) { NoteStore::shared().saveNote(target, note); };
}

}  // namespace

WebRouter& liveWebRouter() {
  static auto* router = [] {
    // Making the session starts no browser: a launch or an adoption does, when a call asks for one.
    std::shared_ptr<CDPBridge> chrome = CDPBridge::shared();
    WebServices services;
    fillAutomationChrome(services, chrome);
    fillPageActions(services, chrome, liveAssistants(), liveEmbeddingEngine());
    fillToolsSessionAndNotes(services, liveAssistants());
    return new WebRouter(std::move(services), HumanGate::shared());
  }();
  return *router;
}

}  // namespace vexa
