#pragma once
// The "next_step" of a successful session start: run the first tool the start
// suggested, or list the tabs of the browser it attached to.
#include <optional>

#include "base/json.h"

namespace vexa::tools {

// {"tool", "args"} for the start result, or nothing; no side effects.
std::optional<json> suggestedToolsHint(const json& startResult);

}  // namespace vexa::tools
