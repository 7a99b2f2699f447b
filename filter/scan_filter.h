#pragma once
// What the web rows ask of the scan filter (response_filter.h): a scan made
// into the few suggestions an agent asked for. Tests record the calls.
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

class ScanFilter {
 public:
  virtual ~ScanFilter() = default;
  virtual json filterScanResponse(const json& response, const std::optional<std::string>& query) const = 0;
  // `query` names the kind of element, `context` the whole request.
  virtual json filterScanResponseWithContext(const json& response, const std::string& query,
                                             const std::string& context) const = 0;
};

}  // namespace vexa
