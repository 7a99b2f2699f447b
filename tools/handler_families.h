#pragma once
// Each family of tool handlers registers its routes' handlers under the keys
// the routing table names (see routing_table.cpp). Declare a family's
// registration here, with the services it works with, and call it from
// builtInHandlers() in handlers.cpp with those of the ToolServices.
#include "tools/handler_registry.h"
#include "tools/tool_services.h"

namespace vexa::tools {

// "code": index, search and status of the code index.
void registerCodeHandlers(HandlerRegistry& registry, CodeIndex& index);

// "session" and the internal session names: native sessions and their notes.
void registerSessionHandlers(HandlerRegistry& registry, const ToolServices& services);

// Native input: keys, mouse, clipboard, menus and windows of the attached app.
void registerNativeInputHandlers(HandlerRegistry& registry, SessionManager& session, FindEngine& find);

// "research": the research cache's save, search, list and delete, its
// queries embedded by `engine`. The handlers make the store when a call first
// passes its checks, so that only such a call makes its file.
void registerResearchHandlers(HandlerRegistry& registry, EmbeddingEngine& engine);

// "search_available_tools": the controls of the current surface and the
// extensions' tools, best first for what the agent wants to do.
void registerToolSearchHandlers(HandlerRegistry& registry, ToolSearchEngine& search);

// "system" "find": visible text of the session's window found and kept for
// a later click by text.
void registerFindHandlers(HandlerRegistry& registry, FindEngine& find);

// "web": the web router, from web start to the page actions of each browser;
// and the internal web names, "inject_webmcp" to "fill_form".
void registerWebHandlers(HandlerRegistry& registry, WebRouter& web, FlowRecorder& flows, SessionManager& session,
                         EmbeddingEngine& engine);

// "calendar" and "reminders": calendars, events, free slots, reminder lists
// and reminders from the user's event store.
void registerCalendarHandlers(HandlerRegistry& registry, calendar::CalendarKit& calendars);

// "quick_commands": search, listing, running and the templates of the
// catalogue of desktop actions and command templates.
void registerQuickCommandsHandlers(HandlerRegistry& registry, IntentCatalogue& catalogue, EmbeddingEngine& engine,
                                   SuggestNext& suggestions);

// "list_shortcuts", "run_shortcut" and "create_shortcut": the user's Shortcuts.
void registerShortcutsHandlers(HandlerRegistry& registry);

// "execute" and the last fallback: tools found at run time, such as a control
// of the attached application, a page tool or a Shortcut.
void registerToolExecutorHandlers(HandlerRegistry& registry, ToolExecutor& executor);

// "dry_run": a walk-through recorded and answered as a replayable script.
void registerDryRunHandlers(HandlerRegistry& registry, FlowRecorder& flows, TTSManager& speech);

// "configure_tts", "speak" and "prefetch_audio": the speech manager's
// provider and key, speech, and clips cached ahead of a script.
void registerSpeechHandlers(HandlerRegistry& registry, TTSManager& speech, FlowRecorder& flows);

// "activate_app", "start_recording" and "stop_recording": the attached app
// brought forward, and the screen recorder started and stopped; "recording"
// start and stop on the tab or the screen recorder, the demo bag opened
// and closed, and a segment's narrative drafted and saved.
void registerRecordingHandlers(HandlerRegistry& registry, const ToolServices& services);

}  // namespace vexa::tools
