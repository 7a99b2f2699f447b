/*
 * Sends quick_commands calls through the dispatcher, as a caller would, and compares the JSON that
 * comes back. One test walks the argument errors and then checks that no database file appeared;
 * the other covers arguments that are odd yet accepted. Both work in a temporary home, which has
 * to exist before the catalogue asks for its support folder.
 */
#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/test_support.h"
#include "tools/dispatch.h"
#include "tools/intent_catalogue.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

// The built-in handlers over the shared objects and a catalogue of the test's.
json quickCommands(IntentCatalogue& catalogue, const json& arguments) {
  // Each call gets a session and handlers of its own, so only the catalogue carries state from one
  // call to the next.
  RouterSession session;
  return dispatch("quick_commands", arguments, DispatchContext{nullptr, session},
                  builtInHandlers(sharedToolServices(catalogue)));
}

TEST(QuickCommandsTool, ChecksArgumentsInOrder) {
  // Declared before the catalogue and so destroyed after it: the folder is still there while the
  // catalogue shuts down.
  testing::ScopedTempHome home;
  IntentCatalogue catalogue({.folder = base::supportDir()});
  struct Case {
    const char* name;
    json arguments;
    const char* error;
  };
  // A case fills in what is checked before the argument it is about, so the message shows the
  // order: run with an empty app gets past the app check and fails on the command.
  const Case cases[] = {
      {"run without anything", {{"action", "run"}}, "quick_commands run: missing 'app'"},
      {"run with a numeric app", {{"action", "run"}, {"app", 1}, {"command", "c"}}, "quick_commands run: missing 'app'"},
      {"run without command", {{"action", "run"}, {"app", ""}}, "quick_commands run: missing 'command'"},
      {"list without app", {{"action", "list"}}, "quick_commands list: missing 'app'"},
      {"save with empty app", {{"action", "save"}, {"app", ""}, {"command", "c"}, {"template", "t"}},
       "quick_commands save: missing 'app'"},
      {"save without command", {{"action", "save"}, {"app", "a"}, {"template", "t"}},
       "quick_commands save: missing 'command' (the intent id)"},
      {"save with empty template", {{"action", "save"}, {"app", "a"}, {"command", "c"}, {"template", ""}},
       "quick_commands save: missing 'template' (a command line with {{param|default}} placeholders)"},
      {"save in a language that does not run here",
       {{"action", "save"}, {"app", "a"}, {"command", "c"}, {"template", "t"}, {"language", "applescript"}},
       "quick_commands save: 'language' is \"command\" (a program and its arguments) or \"shell\" (a /bin/sh "
       "script whose placeholders arrive as \"$1\", \"$2\", \xE2\x80\xA6)"},
      {"save a command line whose quote never ends",
       {{"action", "save"}, {"app", "a"}, {"command", "c"}, {"template", "echo 'x {{v}}"}},
       "quick_commands save: the template is not a command line: a single quote is not closed"},
      {"delete without app", {{"action", "delete"}, {"command", "c"}}, "quick_commands delete: missing 'app'"},
      {"delete with empty command", {{"action", "delete"}, {"app", "a"}, {"command", ""}},
       "quick_commands delete: missing 'command' (the intent id)"},
      {"capitalised action", {{"action", "Search"}},
       "quick_commands: unknown action 'Search'. Use search, run, save, delete, apps, list, or refresh."},
  };
  // The whole answer is compared, so an extra key beside "error" would fail too.
  for (const auto& c : cases) EXPECT_EQ(quickCommands(catalogue, c.arguments), (json{{"error", c.error}})) << c.name;
  // None of these touched the catalogue.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/Vexa/app_intents.db"));
}

TEST(QuickCommandsTool, ListAcceptsAnEmptyApp) {
  testing::ScopedTempHome home;
  // The rebuild the empty catalogue starts may finish before the listing; it
  // reads an empty folder, so the machine's own applications never count.
  IntentCatalogue catalogue({.folder = base::supportDir(), .applicationRoots = {home.path() / "applications"}});
  // An empty app is a given app to quickList, and the listing then holds exactly the built-in
  // templates.
  EXPECT_EQ(quickCommands(catalogue, {{"action", "list"}, {"app", ""}})["matches"],
            IntentRunner::builtinTemplates().size());
  // The numeric app is dropped rather than refused, so the query alone decides and finds its one
  // match.
  EXPECT_EQ(quickCommands(catalogue, {{"action", "search"}, {"query", "PingIntent"}, {"app", 3}})["matches"], 1);
  // The empty catalogue started a rebuild, which must not outlive this HOME.
  catalogue.waitForAutoRefresh();
}

}  // namespace
}  // namespace vexa::tools
