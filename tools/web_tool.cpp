#include "tools/handler_families.h"
#include "tools/web_internal_actions.h"
#include "web/web_router.h"

namespace vexa::tools {

void registerWebHandlers(HandlerRegistry& registry) {
  registry.add("web", [](const Call& call) { return WebRouter::shared().handle(call.arguments); });
  registerInternalWebActions(registry);
}

}  // namespace vexa::tools
