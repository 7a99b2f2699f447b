/*
 * Fetches the page agent script from the resources on first use and keeps it.
 */
#include "browser/cdp_bridge.h"

#include "resources/resource.h"

namespace vexa {

const std::string& CDPBridge::pageAgentScript() {
  static const std::string script(resources::resource("page-agent/page_agent.js"));
  return script;
}

}  // namespace vexa
