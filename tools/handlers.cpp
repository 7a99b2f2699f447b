/*
 * Builds the registry by passing one local object through each family's registration in turn and
 * returning it filled. Where two families add the same key, the later call wins, so moving a line
 * can change which handler answers.
 */
#include "tools/handler_families.h"
#include "tools/handler_registry.h"
#include "tools/tool_services.h"

namespace vexa::tools {

HandlerRegistry builtInHandlers(const ToolServices& services) {
  // Only the address is kept, so the extension manager must outlive the returned registry.
  HandlerRegistry r(&services.extensions);
  // One line per family of handlers in this build, with what it works with.
  registerCodeHandlers(r, services.codeIndex);
  registerSessionHandlers(r, services);
  registerNativeInputHandlers(r, services.sessions, services.find);
  registerResearchHandlers(r, services.embeddings);
  registerToolSearchHandlers(r, services.toolSearch);
  registerWebHandlers(r, services.web, services.flows, services.sessions, services.embeddings);
  registerFindHandlers(r, services.find);
  registerCalendarHandlers(r, services.calendars);
  registerQuickCommandsHandlers(r, services.intents, services.embeddings, services.suggestions);
  registerShortcutsHandlers(r);
  registerToolExecutorHandlers(r, services.foundTools);
  registerDryRunHandlers(r, services.flows, services.speech);
  registerSpeechHandlers(r, services.speech, services.flows);
  registerRecordingHandlers(r, services);
  return r;
}

}  // namespace vexa::tools
