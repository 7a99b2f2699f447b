#include "tools/arguments.h"
#include "tools/handler_families.h"
#include "tools/intent_runner.h"

namespace vexa::tools {
namespace {

json error(const std::string& message) { return json{{"error", message}}; }

// The semantic search takes over once the embedding engine can rank
// commands; until then the text search answers either way.
json quickSearch(const json& arguments) {
  return IntentRunner::search(textOrEmpty(arguments, "query"), textArgument(arguments, "app"));
}

// Running a command comes with the catalogue refresh; its arguments are
// checked already, so callers see the messages they will keep seeing.
json quickRun(const json& arguments) {
  if (!textArgument(arguments, "app")) return error("quick_commands run: missing 'app'");
  if (!textArgument(arguments, "command")) return error("quick_commands run: missing 'command'");
  return error("quick_commands run is not built yet");
}

json quickList(const json& arguments) {
  auto app = textArgument(arguments, "app");
  if (!app) return error("quick_commands list: missing 'app'");
  return IntentRunner::listCommands(app);
}

json quickSave(const json& arguments) {
  std::string app = textOrEmpty(arguments, "app");
  if (app.empty()) return error("quick_commands save: missing 'app'");
  std::string command = textOrEmpty(arguments, "command");
  if (command.empty()) return error("quick_commands save: missing 'command' (the intent id)");
  std::string scriptTemplate = textOrEmpty(arguments, "template");
  if (scriptTemplate.empty())
    return error("quick_commands save: missing 'template' (AppleScript with {{param|default}} placeholders)");
  return IntentRunner::saveScript(app, command, scriptTemplate);
}

json quickDelete(const json& arguments) {
  std::string app = textOrEmpty(arguments, "app");
  if (app.empty()) return error("quick_commands delete: missing 'app'");
  std::string command = textOrEmpty(arguments, "command");
  if (command.empty()) return error("quick_commands delete: missing 'command' (the intent id)");
  return IntentRunner::deleteScript(app, command);
}

}  // namespace

void registerQuickCommandsHandlers(HandlerRegistry& registry) {
  registry.add("quick_commands.search", [](const Call& call) { return quickSearch(call.arguments); });
  registry.add("quick_commands.run", [](const Call& call) { return quickRun(call.arguments); });
  registry.add("quick_commands.apps", [](const Call&) { return IntentRunner::listApps(); });
  registry.add("quick_commands.list", [](const Call& call) { return quickList(call.arguments); });
  registry.add("quick_commands.refresh",
               [](const Call&) { return error("quick_commands refresh is not built yet"); });
  registry.add("quick_commands.save", [](const Call& call) { return quickSave(call.arguments); });
  registry.add("quick_commands.delete", [](const Call& call) { return quickDelete(call.arguments); });
}

}  // namespace vexa::tools
