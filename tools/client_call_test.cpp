/*
 * Checks when a client's finished call gains an app's saved notes and when its result must come
 * back unchanged. One note is stored for "Files", and each case compares the whole result, so a
 * stray field would fail too.
 */
#include "tools/client_call.h"

#include "stores/note_store.h"
#include "stores/store_test_support.h"

namespace vexa::tools {
namespace {

TEST(ClientCall, QuickCommandsNamingAnAppGetItsSavedNotes) {
  // Declared before the store, so it is set up first and torn down last.
  testing::ScopedTempHome home;
  NoteStore store;
  EmbeddingEngine unloaded;
  NoteEmbeddingEngine notes{store, unloaded};
  store.saveNote("Files", "use the sidebar");
  struct Case {
    const char* name;
    const char* tool;
    json arguments;
    json result;
    json expected;
  };
  const json ok = {{"status", "ok"}};
  const json withNotes = {{"status", "ok"}, {"notes", {"use the sidebar"}}};
  const Case cases[] = {
      {"an app with notes", "quick_commands", {{"app", "Files"}}, ok, withNotes},
      {"an app without notes", "quick_commands", {{"app", "Mail"}}, ok, ok},
      {"an empty app", "quick_commands", {{"app", ""}}, ok, ok},
      {"no app", "quick_commands", json::object(), ok, ok},
      {"an app that is no text", "quick_commands", {{"app", 3}}, ok, ok},
      {"another tool", "web", {{"app", "Files"}}, ok, ok},
      {"notes already there", "quick_commands", {{"app", "Files"}}, {{"notes", {"kept"}}}, {{"notes", {"kept"}}}},
      {"a result that is no object", "quick_commands", {{"app", "Files"}}, json::array(), json::array()},
  };
  for (const auto& c : cases) {
    // finishClientCall edits its result in place, and the cases are const, so each runs on a copy.
    json result = c.result;
    finishClientCall(c.tool, c.arguments, result, notes);
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vexa::tools
