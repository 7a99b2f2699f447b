/*
 * Answers the quick_commands actions by checking a call's arguments and handing them to the intent
 * catalogue. The checks run in a fixed order and return an error object at the first failure, so a
 * refused call never reaches the catalogue. Run and list accept an empty app as given, while save
 * and delete treat empty text as missing. Run alone also merges a suggestion into what the
 * catalogue answers.
 */
#include "tools/arguments.h"
#include "assist/suggest_next.h"
#include "base/error_result.h"
#include "tools/handler_families.h"
#include "tools/intent_catalogue.h"

namespace vexa::tools {
namespace {

using base::error;

constexpr size_t kSearchLimit = 5;

// Ranked by meaning once the embedding engine is ready; until then the
// semantic search hands the call to the text search.
json quickSearch(const json& arguments, IntentCatalogue& catalogue, EmbeddingEngine& engine) {
  // An 'app' that is not text, such as 3, arrives as none, so the search goes ahead without it
  // instead of failing.
  return catalogue.semanticSearch(engine, textOrEmpty(arguments, "query"), textArgument(arguments, "app"),
                                  kSearchLimit);
}

json quickRun(const Call& call, IntentCatalogue& catalogue, SuggestNext& suggestions) {
  auto app = textArgument(call.arguments, "app");
  if (!app) return error("quick_commands run: missing 'app'");
  auto command = textArgument(call.arguments, "command");
  if (!command) return error("quick_commands run: missing 'command'");
  // Params that are absent or not an object become an empty object; the comparison with end() must
  // come first, since an end iterator cannot be dereferenced.
  auto params = call.arguments.find("params");
  json result =
      catalogue.run(*app, *command, params != call.arguments.end() && params->is_object() ? *params : json::object());
  // The suggestion is worked out from the result as the catalogue gave it and then merged in;
  // update overwrites a key that both hold.
  result.update(
      suggestions.addSuggestion("quick_commands run", result, std::nullopt, call.router.session.sessionIntent()));
  return result;
}

json quickList(const json& arguments, IntentCatalogue& catalogue) {
  auto app = textArgument(arguments, "app");
  if (!app) return error("quick_commands list: missing 'app'");
  return catalogue.listCommands(app);
}

json quickSave(const json& arguments, IntentCatalogue& catalogue) {
  std::string app = textOrEmpty(arguments, "app");
  if (app.empty()) return error("quick_commands save: missing 'app'");
  std::string command = textOrEmpty(arguments, "command");
  if (command.empty()) return error("quick_commands save: missing 'command' (the intent id)");
  std::string scriptTemplate = textOrEmpty(arguments, "template");
  if (scriptTemplate.empty())
    return error("quick_commands save: missing 'template' (a command line with {{param|default}} placeholders)");
  // No 'language', or one that is not text, means "command"; an empty string is kept and has to
  // pass the lookup below.
  std::string languageName = textArgument(arguments, "language").value_or("command");
  auto language = IntentRunner::templateLanguage(languageName);
  // The lookup knows AppleScript, but it is refused here with the same message as an unknown name.
  if (!language || *language == IntentRunner::TemplateLanguage::applescript)
    return error("quick_commands save: 'language' is \"command\" (a program and its arguments) or \"shell\" (a "
                 "/bin/sh script whose placeholders arrive as \"$1\", \"$2\", …)");
  // A command line that cannot run is refused now rather than at every run.
  if (*language == IntentRunner::TemplateLanguage::command)
    if (auto argv = IntentRunner::commandLineArgv(scriptTemplate, json::object()); !argv)
      return error("quick_commands save: the template is not a command line: " + argv.error());
  // Only a command template was tried above, with no parameters and its argv dropped; a shell
  // template goes to the catalogue unparsed.
  return catalogue.saveScript(app, command, scriptTemplate, *language);
}

json quickDelete(const json& arguments, IntentCatalogue& catalogue) {
  std::string app = textOrEmpty(arguments, "app");
  if (app.empty()) return error("quick_commands delete: missing 'app'");
  std::string command = textOrEmpty(arguments, "command");
  if (command.empty()) return error("quick_commands delete: missing 'command' (the intent id)");
  return catalogue.deleteScript(app, command);
}

}  // namespace

// The handlers capture references, so the catalogue, the engine and the suggestions must outlive
// the registry.
void registerQuickCommandsHandlers(HandlerRegistry& registry, IntentCatalogue& catalogue, EmbeddingEngine& engine,
                                   SuggestNext& suggestions) {
  registry.add("quick_commands.search",
               [&catalogue, &engine](const Call& call) { return quickSearch(call.arguments, catalogue, engine); });
  registry.add("quick_commands.run",
               [&catalogue, &suggestions](const Call& call) { return quickRun(call, catalogue, suggestions); });
  registry.add("quick_commands.apps", [&catalogue](const Call&) { return catalogue.listApps(); });
  registry.add("quick_commands.list", [&catalogue](const Call& call) { return quickList(call.arguments, catalogue); });
  registry.add("quick_commands.refresh", [&catalogue](const Call&) { return catalogue.refreshCatalog(); });
  registry.add("quick_commands.save", [&catalogue](const Call& call) { return quickSave(call.arguments, catalogue); });
  registry.add("quick_commands.delete",
               [&catalogue](const Call& call) { return quickDelete(call.arguments, catalogue); });
}

}  // namespace vexa::tools
