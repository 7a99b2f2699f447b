#include "tools/handler_families.h"
#include "web/find_engine.h"

namespace vexa::tools {

void registerFindHandlers(HandlerRegistry& registry) {
  registry.add("system.find", [](const Call& call) { return FindEngine::shared().find(call.arguments); });
}

}  // namespace vexa::tools
