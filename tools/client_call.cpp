/*
 * Adds an app's saved notes to a finished quick_commands result in place; a result that is not an
 * object stays untouched.
 */
#include "tools/client_call.h"

#include "tools/arguments.h"

namespace vexa::tools {

void finishClientCall(const std::string& name, const json& arguments, json& result,
                      NoteEmbeddingEngine& notes) {
  if (name != "quick_commands" || !result.is_object()) return;
  if (auto app = textArgument(arguments, "app"); app && !app->empty())
    notes.attachRelevantTips(result, name, arguments, *app);
}

}  // namespace vexa::tools
