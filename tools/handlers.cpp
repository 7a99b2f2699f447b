#include "tools/handler_families.h"
#include "tools/handler_registry.h"

namespace vexa::tools {

const HandlerRegistry& builtInHandlers() {
  // Registered once, before the first call; read-only afterwards, so the
  // connection threads share it without a lock.
  static const HandlerRegistry registry = [] {
    HandlerRegistry r;
    // One line per family of handlers in this build.
    registerCodeHandlers(r);
    registerSessionHandlers(r);
    registerNativeInputHandlers(r);
    registerResearchHandlers(r);
    registerToolSearchHandlers(r);
    registerWebHandlers(r);
    registerFindHandlers(r);
    registerCalendarHandlers(r);
    registerQuickCommandsHandlers(r);
    registerShortcutsHandlers(r);
    registerToolExecutorHandlers(r);
    registerDryRunHandlers(r);
    registerSpeechHandlers(r);
    registerRecordingHandlers(r);
    return r;
  }();
  return registry;
}

}  // namespace vexa::tools
