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
#include "web/screenshot_capture.h"
#include "web/web_router.h"

namespace vexa {
namespace {

// The shared router is made over the tool services, which hold this web
// router: the web rows reach it when they call, once both exist.
class RouterAgentSession final : public AgentSession {
 public:
  json callTool(const std::string& name, const json& arguments) override {
    return ToolRouter::shared().callTool(name, arguments);
  }
  std::string sessionIntent() override { return ToolRouter::shared().session().sessionIntent(); }
  void setSessionIntent(const std::string& intent) override { ToolRouter::shared().session().setSessionIntent(intent); }
  void setSessionStartedByClient(bool started) override {
    ToolRouter::shared().session().setSessionStartedByClient(started);
  }
};

// Every web row that reaches the automation Chrome reaches this one session.
void fillAutomationChrome(WebServices& s, const std::shared_ptr<CDPBridge>& chrome) {
  s.automationChrome = chrome;
  // The shared session lives as long as the process: its parts outlive every call.
  s.tabs = &chrome->tabs();
  s.networkCapture = &chrome->networkCapture();
  s.emulation = &chrome->emulation();
  s.downloads = &chrome->downloads();
}

void fillPageActions(WebServices& s, const std::shared_ptr<CDPBridge>& chrome, Assistants& assistants,
                     EmbeddingEngine& engine) {
  static auto* pageState = new SessionPageState(chrome);
  s.pageState = pageState;
  static auto* scans = new SessionScanCalls(engine);
  s.scans = scans;
  s.embeddings = &engine;
  s.scanFilter = &liveResponseFilter();
  s.screenshots = &liveScreenshotCapture();
  s.suggest = &assistants.suggestions;
  s.foundTools = &assistants.foundTools;
}

void fillToolsSessionAndNotes(WebServices& s, Assistants& assistants) {
  s.toolSearch = &assistants.toolSearch;
  s.nativeSession = &SessionManager::shared();
  static RouterAgentSession agent;
  s.agent = &agent;

  s.notes = &assistants.tips;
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
