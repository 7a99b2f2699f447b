#include "tools/handler_families.h"
#include "tools/input_targeting.h"
#include "web/find_engine.h"

namespace vexa::tools {

void registerFindHandlers(HandlerRegistry& registry) {
  registry.add("system.find", [](const Call& call) { return FindEngine::shared().find(call.arguments); });
  // The click by text reads what the last find left.
  findCache().last = [] {
    auto cache = FindEngine::shared().cache();
    FindResults results{{}, cache.chromeOffsetY};
    for (auto& hit : cache.hits) results.hits.push_back({std::move(hit.text), hit.x, hit.y});
    return results;
  };
}

}  // namespace vexa::tools
