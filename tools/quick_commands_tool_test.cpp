#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/test_support.h"
#include "tools/dispatch.h"
#include "tools/intent_runner.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

json quickCommands(const json& arguments) {
  RouterSession session;
  return dispatch("quick_commands", arguments, DispatchContext{nullptr, session}, sharedHandlers());
}

TEST(QuickCommandsTool, ChecksArgumentsInOrder) {
  testing::ScopedTempHome home;
  IntentRunner::forgetDbPathForTesting();
  struct Case {
    const char* name;
    json arguments;
    const char* error;
  };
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
  for (const auto& c : cases) EXPECT_EQ(quickCommands(c.arguments), (json{{"error", c.error}})) << c.name;
  // None of these touched the catalogue.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/Vexa/app_intents.db"));
}

TEST(QuickCommandsTool, ListAcceptsAnEmptyApp) {
  testing::ScopedTempHome home;
  IntentRunner::forgetDbPathForTesting();
  // The rebuild the empty catalogue starts may finish before the listing; it
  // reads an empty folder, so the machine's own applications never count.
  IntentRunner::setApplicationRootsForTesting({(home.path() / "applications").string()});
  EXPECT_EQ(quickCommands({{"action", "list"}, {"app", ""}})["matches"], IntentRunner::builtinTemplates().size());
  EXPECT_EQ(quickCommands({{"action", "search"}, {"query", "PingIntent"}, {"app", 3}})["matches"], 1);
  // The empty catalogue started a rebuild, which must not outlive this HOME.
  IntentRunner::waitForAutoRefresh();
  IntentRunner::setApplicationRootsForTesting({});
  IntentRunner::forgetDbPathForTesting();
}

}  // namespace
}  // namespace vexa::tools
