#pragma once
// What running found tools asks of a browser session beyond its fields: the
// process check, running a page tool, the network-idle wait and a fresh page
// summary. The live set asks the bridge itself; tests hand in a scripted page.
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {

class CDPBridge;

class BrowserPage {
 public:
  virtual ~BrowserPage() = default;

  virtual bool isRunning(CDPBridge& bridge) = 0;
  // The page tool's result; "error" when it could not run.
  virtual json executeTool(CDPBridge& bridge, const std::string& name, const json& arguments) = 0;
  // {"reason": "idle" or "timeout", "elapsed_ms", "inflight"}.
  virtual json waitForNetworkIdle(CDPBridge& bridge, int minimumMs, int quietMs, int maximumMs) = 0;
  // The agent-facing summary of a fresh scan: "url", "title", "element_count",
  // "tools", or "error".
  virtual json pageSummary(CDPBridge& bridge) = 0;

  // The one that asks the CDP bridge it is handed.
  static BrowserPage& overCdp();
};

// The tool names of the bridge's last page scan, in the map's order.
std::vector<std::string> pageToolNames(CDPBridge& bridge);
bool hasPageTool(CDPBridge& bridge, const std::string& name);
std::string pageUrl(CDPBridge& bridge);

}  // namespace vexa
