#include <cmath>
#include <limits>

#include "assist/tool_search_engine.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"

namespace vexa::tools {
namespace {

// An integral "top_k" too large for 64 bits still asks for the most results,
// and one too small for the fewest: the search clamps it, nothing wraps.
std::int64_t topKArgument(const json& arguments) {
  if (auto topK = integerArgument(arguments, "top_k")) return *topK;
  auto number = numberArgument(arguments, "top_k");
  if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) return 10;
  return *number < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

json searchAvailableTools(const json& arguments, ToolSearchEngine& search) {
  std::string query = textOrEmpty(arguments, "query");
  if (query.empty()) return json{{"error", "missing 'query'"}};
  std::optional<float> minScore;
  if (auto number = numberArgument(arguments, "min_score")) minScore = static_cast<float>(*number);
  return search.search(query, topKArgument(arguments), textArgument(arguments, "container"),
                       textArgument(arguments, "tool_type"), minScore);
}

}  // namespace

void registerToolSearchHandlers(HandlerRegistry& registry, ToolSearchEngine& search) {
  registry.add("search_available_tools",
               [&search](const Call& call) { return searchAvailableTools(call.arguments, search); });
}

}  // namespace vexa::tools
