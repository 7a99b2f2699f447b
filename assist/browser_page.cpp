/*
 * Passes each page operation on to the part of the given CDP bridge that handles it, both through
 * the replaceable interface and through free functions that tests cannot swap.
 */
#include "assist/browser_page.h"

#include "browser/cdp_bridge.h"

namespace vexa {
namespace {

// Keeps no state, so one instance serves every bridge; the bridge comes with each call.
class CdpBrowserPage final : public BrowserPage {
 public:
  bool isRunning(CDPBridge& bridge) override { return bridge.isRunning(); }
  json executeTool(CDPBridge& bridge, const std::string& name, const json& arguments) override {
    return bridge.pageScans().executeTool(name, arguments);
  }
  json waitForNetworkIdle(CDPBridge& bridge, int minimumMs, int quietMs, int maximumMs) override {
    return bridge.networkActivity().waitForIdle(minimumMs, quietMs, maximumMs);
  }
  json pageSummary(CDPBridge& bridge) override { return bridge.pageScans().pageSummary(); }
};

}  // namespace

BrowserPage& BrowserPage::overCdp() {
  static CdpBrowserPage page;
  return page;
}

std::vector<std::string> pageToolNames(CDPBridge& bridge) { return bridge.pageScans().pageToolNames(); }

bool hasPageTool(CDPBridge& bridge, const std::string& name) { return bridge.pageScans().hasPageTool(name); }

std::string pageUrl(CDPBridge& bridge) {
  return bridge.pageUrl();
}

}  // namespace vexa
