#include "tools/handler_families.h"
#include "tools/web_internal_actions.h"
#include "web/web_router.h"

namespace vexa::tools {

void registerWebHandlers(HandlerRegistry& registry, WebRouter& web, FlowRecorder& flows, SessionManager& session) {
  registry.add("web", [&web](const Call& call) { return web.handle(call.arguments); });
  registerInternalWebActions(registry, web, flows, session);
}

}  // namespace vexa::tools
