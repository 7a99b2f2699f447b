// The web router's services in the running server. A capability whose
// subsystem has not landed stays empty, so its row says it is not built yet.
#include "app/app_services.h"
#include "app/tool_router.h"
#include "assist/note_embedding_engine.h"
#include "assist/suggest_next.h"
#include "assist/tool_executor.h"
#include "assist/tool_search_engine.h"
#include "ax/session_manager.h"
#include "browser/cdp_bridge.h"
#include "browser/page_scan_calls.h"
#include "filter/page_state_reader.h"
#include "filter/response_filter.h"
#include "stores/note_store.h"
#include "web/screenshot_capture.h"
#include "web/web_router.h"

namespace vexa {
namespace {

std::shared_ptr<CDPBridge> chrome() { return CDPBridge::shared(); }

void fillAutomationChrome(WebServices& s) {
  s.chromeIsRunning = [] { return chrome()->isRunning(); };
  s.chromeIsConnected = [] { return chrome()->isConnected(); };
  s.automationChrome = [] { return chrome(); };
  s.pageUrl = [] { return chrome()->pageUrl(); };
  s.pageTitle = [] { return chrome()->currentPage().title; };
  s.chromeTargets = [] {
    auto bridge = chrome();
    return bridge->isRunning() ? bridge->launcher().targets() : std::vector<json>{};
  };
  s.launch = [](const WebServices::Text& url, bool resetProfile) { return chrome()->launch(url, resetProfile); };
  // Start scans the page itself once the launch or the navigation is done.
  s.launchWithoutSummary = [](const WebServices::Text& url, bool resetProfile) {
    return chrome()->launch(url, resetProfile, CDPBridge::NavigationAnswer::locationOnly);
  };
  s.navigate = [](const std::string& url, bool newTab) {
    return chrome()->navigate(url, newTab, CDPBridge::NavigationAnswer::locationOnly);
  };
  s.findTarget = [](const std::string& url) { return chrome()->findTarget(url); };
  s.disconnect = [] { return chrome()->disconnect(); };
  s.attachToTarget = [](const std::string& targetId) { return chrome()->attachToTarget(targetId); };
  s.listTargets = [] { return chrome()->listTargets(); };
  s.switchTarget = [](const std::string& targetId) { return chrome()->switchTarget(targetId); };
  s.newTab = [](const WebServices::Text& url) { return chrome()->newTab(url); };
  s.closeTab = [](const WebServices::Text& targetId, const WebServices::Text& urlPattern) {
    return chrome()->closeTab(targetId, urlPattern);
  };
  s.adoptTarget = [](const std::string& urlPattern) { return chrome()->adoptTarget(urlPattern); };
  s.startNetworkCapture = [] { return chrome()->networkCapture().start(); };
  s.stopNetworkCapture = [] { return chrome()->networkCapture().stop(); };
  s.setDownloadDirectory = [](const std::string& dir) { return chrome()->downloads().setDirectory(dir); };
  s.handleDialog = [](bool accept, const WebServices::Text& text) { return chrome()->handleDialog(accept, text); };
  s.bridgeIsRunning = [](CDPBridge& bridge) { return bridge.isRunning(); };
  s.listDownloads = [] { return chrome()->downloads().list(); };
  s.setEmulation = [](std::optional<int64_t> width, std::optional<int64_t> height, std::optional<double> dpr,
                      const WebServices::Text& userAgent, std::optional<bool> mobile) {
    return chrome()->emulation().setEmulation(width, height, dpr, userAgent, mobile);
  };
  s.clearEmulation = [] { return chrome()->emulation().clearEmulation(); };
  s.setInterception = [](const std::vector<std::string>& block, const std::vector<std::string>& allow,
                         const std::map<std::string, std::string>& headers) {
    return chrome()->emulation().setInterception(block, allow, headers);
  };
  s.clearInterception = [] { return chrome()->emulation().clearInterception(); };
}

// The page agent's operations that the bridge has; the others stay empty.
void fillPageAgent(WebServices::PageAgentCalls& p) {
  using Text = WebServices::Text;
  // The web navigate action scans only when the agent names what it wants there.
  p.navigate = [](CDPBridge& bridge, const std::string& url, bool newTab) {
    return bridge.navigate(url, newTab, CDPBridge::NavigationAnswer::locationOnly);
  };
  p.screenshot = [](CDPBridge& bridge) { return bridge.screenshot(); };
  p.describePage = [](CDPBridge& bridge, bool includeImage) { return bridge.describePage(includeImage); };
  p.ocrShadow = [](CDPBridge& bridge) { return bridge.ocrShadow(); };
}

void fillPageActions(WebServices& s) {
  s.scanWebArea = [] { return SessionManager::shared().scanWebArea(); };
  fillPageAgent(s.page);
  s.readPageState = [] { return PageStateReader::shared().readState(); };
  s.scans = &PageScanCalls::onSessions();
  s.scanFilter = &ResponseFilter::shared();
  s.windowScreenshot = [](bool automationChromeFirst) {
    return ScreenshotCapture::shared().capture(automationChromeFirst);
  };
  s.suggest = &SuggestNext::shared();
  s.sessionIntent = [] { return ToolRouter::shared().session().sessionIntent(); };
  s.nativeToolKnown = [](const std::string& toolName) {
    auto scan = SessionManager::shared().lastScanSnapshot();
    if (!scan) return false;
    for (const auto& element : scan->elements)
      if (element.toolName == toolName) return true;
    return false;
  };
  s.foundTools = &ToolExecutor::shared();
}

void fillToolsSessionAndNotes(WebServices& s) {
  s.toolSearch = &ToolSearchEngine::shared();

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

  s.notes = &NoteEmbeddingEngine::shared();
  s.saveNote = [](const std::string& target, const std::string& note) { NoteStore::shared().saveNote(target, note); };
}

}  // namespace

void installLiveWebServices() {
  WebServices services;
  fillAutomationChrome(services);
  fillPageActions(services);
  fillToolsSessionAndNotes(services);
  ScreenshotCapture::shared().install(ScreenshotCapture::liveEnvironment([shot = services.page.screenshot] {
    return shot ? shot(*CDPBridge::shared()) : notBuilt("the automation Chrome's page screenshot");
  }));
  WebRouter::shared().installServices(std::move(services));
}

}  // namespace vexa
