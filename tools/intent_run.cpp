#include <algorithm>

#include "ax/applescript_error_map.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

using platform::SystemTool;

json error(const std::string& message) { return json{{"error", message}}; }

const char* const kTemplateSuggestion =
    "Use AX session instead, OR author + persist a new template via `quick_commands save { app, command, template }` "
    "(see the `vexa-extend-intents` skill for the full procedure).";
const char* const kShortcutSuggestion =
    "Use AX session to perform this action, then author a template via the vexa-extend-intents skill so the next "
    "session can run it directly.";

struct IntentRow {
  bool found = false;
  std::string title;
  bool opensApp = false;
};

json executed(const char* method, const std::string& app, const std::string& command, const IntentRow& intent,
              const std::string& output) {
  json result{{"status", "executed"}, {"method", method},   {"command", command},
              {"title", intent.title}, {"app", app},        {"opens_app", intent.opensApp}};
  if (!output.empty()) result["output"] = output;
  return result;
}

json runTemplate(const std::string& app, const std::string& command, const IntentRow& intent,
                 const std::string& scriptTemplate, const json& params) {
  std::string script = fillTemplate(scriptTemplate, params);
  ProcessOutput ran = runProcess(SystemTool::osascript, {"-e", script});
  if (ran.status != 0)
    return {{"error", "Script execution failed: " + AppleScriptErrorMap::messageFromOutput(ran.stderr, app)},
            {"command", command},
            {"app", app},
            {"suggestion", kTemplateSuggestion}};
  json result = executed("applescript", app, command, intent, ran.stdout);
  if (auto parsed = parseJSONOutput(ran.stdout)) result["parsed_output"] = *parsed;
  return result;
}

// An App Intent without a template runs only through the Shortcut the user
// made for it under the reserved name.
json runReservedShortcut(const std::string& app, const std::string& command, const IntentRow& intent) {
  ProcessOutput ran = runProcess(SystemTool::shortcuts, {"run", "_vexa_" + app + "_" + command});
  if (ran.status != 0)
    return {{"error", "No script template for " + app + "." + command +
                          ". Author one via `quick_commands save { app: \"" + app + "\", command: \"" + command +
                          "\", template: \"<applescript>\" }` \xE2\x80\x94 see the `vexa-extend-intents` skill for "
                          "the procedure (search-vs-run gap recovery)."},
            {"command", command},
            {"app", app},
            {"title", intent.title},
            {"suggestion", kShortcutSuggestion}};
  return executed("shortcut", app, command, intent, ran.stdout);
}

}  // namespace

bool isRealApp(const std::string& app) {
  static const char* const categories[] = {"Clipboard", "FileOps", "Screenshot", "System", "Workflow"};
  return std::none_of(std::begin(categories), std::end(categories), [&](const char* c) { return app == c; });
}

// An application is a desktop entry whose display name is the name; the name
// never becomes a path.
bool isAppInstalled(const std::string& app) {
  if (app.find('/') != std::string::npos) return false;
  if (!platform::isInstalled<platform::Workspace>()) return false;
  auto installed = platform::get<platform::Workspace>()->installedApplications();
  return std::any_of(installed.begin(), installed.end(), [&](const auto& entry) { return entry.name == app; });
}

std::optional<json> parseJSONOutput(const std::string& output) {
  std::string_view text = base::trimmedUnicodeWhiteSpace(output);
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return std::nullopt;
  return base::parseJson(text);
}

json run(const std::string& app, const std::string& command, const json& params) {
  auto db = openDB();
  if (!db) return error("cannot open app_intents.db");
  if (isRealApp(app) && !isAppInstalled(app))
    return {{"status", "unavailable"}, {"reason", "app_not_installed"}, {"app", app}, {"command", command}};

  auto lookup = sqlite::Statement::prepare(
      db.get(), "SELECT title, opens_app FROM app_intents WHERE intent_id = ? AND app_name LIKE ? LIMIT 1");
  if (!lookup) return error("query failed");
  lookup->bind(1, command).bind(2, "%" + app + "%");
  IntentRow intent{false, command, false};
  if (lookup->stepRow()) {
    intent.found = true;
    if (!lookup->isNull(0)) intent.title = lookup->text(0);
    intent.opensApp = lookup->int64(1) == 1;
  }
  lookup.reset();

  auto script = sqlite::Statement::prepare(
      db.get(), "SELECT script_template FROM intent_scripts WHERE app_name = ? AND intent_id = ? LIMIT 1");
  if (!script) return error("query failed");
  script->bind(1, app).bind(2, command);
  std::optional<std::string> scriptTemplate;
  if (script->stepRow()) scriptTemplate = script->optionalText(0);
  script.reset();
  // No database lock is held while a child runs.
  db.reset();

  const json& values = params.is_object() ? params : json::object();
  if (scriptTemplate) return runTemplate(app, command, intent, *scriptTemplate, values);
  if (intent.found) return runReservedShortcut(app, command, intent);
  return error("intent '" + command + "' not found for app '" + app + "'. Use 'search' to find available intents.");
}

}  // namespace vexa::IntentRunner
