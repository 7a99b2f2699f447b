#pragma once
// The one-line text that an action-log row keeps of a tool's result.
#include <string>

#include "base/json.h"

namespace vexa::ActionLogResultSummary {

std::string summarize(const json& result);

}  // namespace vexa::ActionLogResultSummary
