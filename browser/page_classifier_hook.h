#pragma once
// The element classifier lives in a layer above the browser sessions; the
// running server installs its passes here, so that a fused scan and a drill
// can hand it the page's accessibility tree and tools without linking it.
// Nothing installed: nothing is classified.
#include <functional>
#include <string>

#include "base/json.h"

namespace vexa {

struct PageClassifierHooks {
  // "Accessibility.getFullAXTree"'s "nodes", and the pass's name for the log.
  std::function<void(const json& nodes, const std::string& source)> observe;
  // A scan result's "tools".
  std::function<void(const json& tools, const std::string& source)> classifyTools;
};

void installPageClassifierHooks(PageClassifierHooks hooks);

void observePageNodes(const json& nodes, const std::string& source);
void classifyPageTools(const json& tools, const std::string& source);

}  // namespace vexa
