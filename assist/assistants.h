#pragma once
// The assist/ objects of one process, each made once over the collaborators
// it is handed, in the order they use each other: app/ makes the server's,
// tests make their own over the objects they set up.
#include "assist/note_embedding_engine.h"
#include "assist/suggest_next.h"
#include "assist/tool_executor.h"
#include "assist/tool_search_engine.h"

namespace vexa {

class CDPBridge;
class EmbeddingEngine;
class ExtensionManager;
class FlowRecorder;
class NoteStore;
class SessionManager;

struct Assistants {
  // `chrome` is the automation Chrome's session; page tools run on whichever
  // browser session is current.
  Assistants(EmbeddingEngine& engine, SessionManager& session, FlowRecorder& flows, NoteStore& notes,
             ExtensionManager& extensions, CDPBridge& chrome);
  Assistants(const Assistants&) = delete;
  Assistants& operator=(const Assistants&) = delete;

  NoteEmbeddingEngine tips;
  SuggestNext suggestions;
  ToolExecutor foundTools;
  ToolSearchEngine toolSearch;
};

}  // namespace vexa
