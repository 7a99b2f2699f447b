#pragma once
// What the tool side adds to the result of a call that a client made itself,
// once the call has run: nested calls never get it.
#include <string>

#include "assist/note_embedding_engine.h"
#include "base/json.h"

namespace vexa::tools {

// A "quick_commands" call that names an app gets that app's saved notes.
void finishClientCall(const std::string& name, const json& arguments, json& result,
                      NoteEmbeddingEngine& notes);

}  // namespace vexa::tools
