#pragma once
// What a browser session's fused scans and drills hand the element
// classifier, which lives in a layer above the browser sessions: the page's
// accessibility tree and a scan's tools, each with the pass's name for the log.
#include <string_view>

#include "base/json.h"

namespace vexa {

class PageClassifier {
 public:
  virtual ~PageClassifier() = default;
  // "Accessibility.getFullAXTree"'s "nodes".
  virtual void observe(const json& nodes, std::string_view source) = 0;
  // A scan result's "tools".
  virtual void classifyTools(const json& tools, std::string_view source) = 0;
};

}  // namespace vexa
