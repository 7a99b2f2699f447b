#include "ax/session_manager.h"
#include "tools/handler_families.h"
#include "tools/handler_registry.h"
#include "tools/routing_table.h"

namespace vexa::tools {

// The last fallback runs a tool found at run time. Of its kinds only the
// controls of the attached application exist in this build; page tools and
// Shortcuts come with the browser and shortcut work, and until then a name
// that is no control answers the element action's own error.
void registerToolExecutorHandlers(HandlerRegistry& registry) {
  registry.add(fallbackTarget().key, [](const Call& call) {
    return SessionManager::shared().performElementAction(call.name, call.arguments);
  });
}

}  // namespace vexa::tools
