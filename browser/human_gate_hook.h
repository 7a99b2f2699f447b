#pragma once
// The human gate lives in a layer above the browser sessions; the running
// server installs its request here, so that a launch can hand a step to the
// user (the automation browser's profile picker) without linking it.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

using HumanGateRequest = std::function<json(const std::string& reason, const std::string& prompt,
                                            const std::optional<std::string>& hint,
                                            const std::optional<std::string>& url)>;

void installHumanGateRequest(HumanGateRequest request);

// The installed gate's answer; an error while none is installed.
json requestHumanGate(const std::string& reason, const std::string& prompt, const std::optional<std::string>& hint,
                      const std::optional<std::string>& url);

}  // namespace vexa
