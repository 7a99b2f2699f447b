/*
 * Adds the "web" tool to the registry, then the internal web actions. The handler captures the
 * router by reference, so the router must outlive it.
 */
#include "tools/handler_families.h"
#include "tools/web_internal_actions.h"
#include "web/web_router.h"

namespace vexa::tools {

void registerWebHandlers(HandlerRegistry& registry, WebRouter& web, FlowRecorder& flows, SessionManager& session,
                         EmbeddingEngine& engine) {
  registry.add("web", [&web](const Call& call) { return web.handle(call.arguments); });
  registerInternalWebActions(registry, web, flows, session, engine);
}

}  // namespace vexa::tools
