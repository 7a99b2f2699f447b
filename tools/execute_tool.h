#pragma once
// The "execute" tool: a batch of steps run as nested tool calls, or one found
// tool handed to the executor with the intent that steers its suggestion.
#include "assist/tool_clock.h"
#include "base/json.h"
#include "tools/handler_registry.h"

namespace vexa {
class ToolExecutor;
}

namespace vexa::tools {

json executeTool(const Call& call, ToolExecutor& executor, const ToolClock& clock);

}  // namespace vexa::tools
