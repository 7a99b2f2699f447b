/*
 * Wires the assistants together. Members are built in the order the struct declares them, so
 * suggestions must stay declared before foundTools, which is handed it during construction.
 */
#include "assist/assistants.h"

#include "assist/browser_page.h"
#include "assist/shortcut_builder.h"
#include "assist/tool_clock.h"

namespace vexa {

Assistants::Assistants(EmbeddingEngine& engine, SessionManager& session, FlowRecorder& flows, NoteStore& notes,
                       ExtensionManager& extensions, CDPBridge& chrome)
    : tips(notes, engine),
      suggestions({engine, session, BrowserPage::overCdp(), ToolClock::real()}),
      foundTools({session, BrowserPage::overCdp(), flows, suggestions, ShortcutBuilder::listShortcuts,
                  ShortcutBuilder::runShortcut}),
      toolSearch(engine, session, extensions, chrome) {}

}  // namespace vexa
