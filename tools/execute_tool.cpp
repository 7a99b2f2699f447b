/*
 * Runs either a batch of steps or one tool. A batch goes step by step through the router's nested
 * calls and collects a record for each; the single form goes to the executor with the session
 * intent and an optional intent of its own. The executor also serves the registry's fallback key,
 * there without a separate intent.
 */
#include "tools/execute_tool.h"

#include <optional>
#include <string>

#include "assist/tool_executor.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"
#include "tools/routing_table.h"

namespace vexa::tools {
namespace {

// After a page-changing step the page or window gets a moment to settle.
constexpr std::chrono::milliseconds kSettlePause{300};

// "steps" counts only when every element is an object.
std::optional<json> stepsArgument(const json& arguments) {
  auto it = arguments.find("steps");
  if (it == arguments.end() || !it->is_array()) return std::nullopt;
  for (const auto& step : *it)
    if (!step.is_object()) return std::nullopt;
  return *it;
}

// A non-empty "args" wins; else the keys beside "tool" and "args".
json stepArguments(const json& step) {
  if (auto args = step.find("args"); args != step.end() && args->is_object() && !args->empty()) return *args;
  json flat = step;
  flat.erase("tool");
  flat.erase("args");
  return flat;
}

// Bare prefixes without an underscore: "clickable" matches, "x_click" does not.
bool settlesAfter(const std::string& tool) { return tool.rfind("navigate", 0) == 0 || tool.rfind("click", 0) == 0; }

json runBatch(const json& steps, const Call& call, const ToolClock& clock) {
  json records = json::array();
  int n = 0;
  for (const auto& step : steps) {
    ++n;
    auto tool = textArgument(step, "tool");
    if (!tool) {
      // The batch goes on, and the record keeps the step's position in the list.
      records.push_back({{"step", n}, {"error", "missing 'tool' in step"}});
      continue;
    }
    json result = call.router.callTool(*tool, stepArguments(step));
    records.push_back({{"step", n}, {"tool", *tool}, {"result", std::move(result)}});
    // The pause follows a failed call as well, since the result is not looked at.
    if (settlesAfter(*tool)) clock.sleep(kSettlePause);
  }
  // Read before the move empties the records.
  const size_t count = records.size();
  return {{"steps", std::move(records)}, {"count", count}};
}

}  // namespace

json executeTool(const Call& call, ToolExecutor& executor, const ToolClock& clock) {
  // Valid steps win over "tool"; malformed ones fall through to the single form and stay among its
  // arguments.
  if (auto steps = stepsArgument(call.arguments)) return runBatch(*steps, call, clock);

  auto tool = textArgument(call.arguments, "tool");
  if (!tool) return {{"error", "execute: 'tool' or 'steps' parameter is required"}};
  json arguments = call.arguments;
  arguments.erase("tool");
  auto intent = textArgument(arguments, "intent");
  // Erased even when it is not text, so the tool never receives it.
  arguments.erase("intent");
  return executor.execute(*tool, arguments, call.router.session.sessionIntent(), intent);
}

void registerToolExecutorHandlers(HandlerRegistry& registry, ToolExecutor& executor) {
  registry.add("execute", [&executor](const Call& call) { return executeTool(call, executor, ToolClock::real()); });
  // Every name the dispatcher does not serve itself may be a found tool.
  registry.add(fallbackTarget().key, [&executor](const Call& call) {
    return executor.execute(call.name, call.arguments, call.router.session.sessionIntent(), std::nullopt);
  });
}

}  // namespace vexa::tools
