/*
 * Runs one command of an application and reports the outcome as JSON. IntentCatalogue::run reads
 * the catalogue row and the saved template, closes the database and only then starts anything. A
 * template takes precedence and runs as a child process; a row without one is run as a desktop
 * action of its entry file. Errors on these two paths also tell the caller how to go on, by a
 * session or by saving a template.
 */
#include <algorithm>

#include "base/error_result.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "tools/intent_catalogue.h"

namespace vexa::IntentRunner {
namespace {

using base::error;

const char* const kTemplateSuggestion =
    "Use AX session instead, OR author + persist a new template via `quick_commands save { app, command, template }` "
    "(see the `vexa-extend-intents` skill for the full procedure).";

// A template can run without a catalogue row, so `found` matters only when there is no template.
struct IntentRow {
  bool found = false;
  std::string title;
  bool opensApp = false;
  std::string entryFile;
};

struct TemplateRow {
  std::string text;
  TemplateLanguage language = TemplateLanguage::command;
};

json failed(const std::string& app, const std::string& command, const std::string& why) {
  return {{"error", "Script execution failed: " + why},
          {"command", command},
          {"app", app},
          {"suggestion", kTemplateSuggestion}};
}

// The language decides how the text becomes an argument list, whose first element is the program
// and the rest its arguments. AppleScript is refused before anything is started.
json runTemplate(const std::string& app, const std::string& command, const IntentRow& intent,
                 const TemplateRow& row, const json& params) {
  std::vector<std::string> argv;
  switch (row.language) {
    case TemplateLanguage::applescript:
      return failed(app, command,
                    "AppleScript is not available on Linux; save this command again as a command line "
                    "(`language: \"command\"` or `\"shell\"`)");
    case TemplateLanguage::shell: argv = shellArgv(row.text, params); break;
    case TemplateLanguage::command: {
      auto line = commandLineArgv(row.text, params);
      if (!line) return failed(app, command, "the template is not a command line: " + line.error());
      argv = std::move(*line);
      break;
    }
  }
  // Copied out before the erase, which removes that element from the list.
  std::string program = argv.front();
  argv.erase(argv.begin());
  ProcessOutput ran = runProcess(program, argv);
  if (ran.status != 0) {
    // The program's own error text is preferred; a silent failure with status 3 is reported as
    // "exit status 3".
    std::string why = !ran.stderr.empty() ? ran.stderr : "exit status " + std::to_string(ran.status);
    return failed(app, command, why);
  }
  json result{{"status", "executed"}, {"method", languageName(row.language)},
              {"command", command},   {"title", intent.title},
              {"app", app},           {"opens_app", intent.opensApp}};
  if (!ran.stdout.empty()) result["output"] = ran.stdout;
  // Added beside the raw output, not in place of it, and only when the output is a JSON object or
  // array.
  if (auto parsed = parseJSONOutput(ran.stdout)) result["parsed_output"] = *parsed;
  return result;
}

// A catalogue row without a template is one of the application's desktop
// actions.
json runAction(const std::string& app, const std::string& command, const IntentRow& intent) {
  json ran = runDesktopAction(intent.entryFile, command);
  if (ran.contains("error"))
    return {{"error", "No script template for " + app + "." + command + " and its desktop action did not run (" +
                          ran["error"].get<std::string>() + "). Author one via `quick_commands save { app: \"" + app +
                          "\", command: \"" + command +
                          "\", template: \"<command line>\" }` \xE2\x80\x94 see the `vexa-extend-intents` skill for "
                          "the procedure (search-vs-run gap recovery)."},
            {"command", command},
            {"app", app},
            {"title", intent.title},
            {"suggestion",
             "Use AX session to perform this action, then author a template via the vexa-extend-intents skill so "
             "the next session can run it directly."}};
  json result{{"status", "executed"}, {"command", command}, {"title", intent.title},
              {"app", app},           {"opens_app", intent.opensApp}};
  // Keys of the action's own result replace those of the same name set above.
  result.update(ran);
  return result;
}

}  // namespace

// The five names are groups of commands rather than applications, so run() skips the installation
// check for them. The comparison is exact, including letter case.
bool isRealApp(const std::string& app) {
  static const char* const categories[] = {"Clipboard", "FileOps", "Screenshot", "System", "Workflow"};
  return std::none_of(std::begin(categories), std::end(categories), [&](const char* c) { return app == c; });
}

// An application is a desktop entry whose display name is the name; the name
// never becomes a path.
bool isAppInstalled(const std::string& app) {
  if (app.find('/') != std::string::npos) return false;
  // Without a workspace no application counts as installed, and run() answers "unavailable" for
  // all names outside the five categories.
  if (!platform::isInstalled<platform::Workspace>()) return false;
  auto installed = platform::get<platform::Workspace>()->installedApplications();
  return std::any_of(installed.begin(), installed.end(), [&](const auto& entry) { return entry.name == app; });
}

std::optional<json> parseJSONOutput(const std::string& output) {
  std::string_view text = base::trimmedUnicodeWhiteSpace(output);
  // Looking at the first character keeps plain output such as 42 or true, which is valid JSON too,
  // from being reported as parsed.
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return std::nullopt;
  return base::parseJson(text);
}

}  // namespace vexa::IntentRunner

namespace vexa {

json IntentCatalogue::run(const std::string& app, const std::string& command, const json& params) {
  using namespace IntentRunner;
  auto db = openDB();
  if (!db) return error("cannot open app_intents.db");
  if (isRealApp(app) && !isAppInstalled(app))
    return {{"status", "unavailable"}, {"reason", "app_not_installed"}, {"app", app}, {"command", command}};

  // The stored name only has to contain the given one, so "Notes" also finds a row of "Quick
  // Notes"; the template query below wants the exact name.
  auto lookup = sqlite::Statement::prepare(
      db.get(), "SELECT title, opens_app, bundle_path FROM app_intents WHERE intent_id = ? AND app_name LIKE ? LIMIT 1");
  if (!lookup) return error("query failed");
  lookup->bind(1, command).bind(2, "%" + app + "%");
  // The title starts as the command's id, which remains when there is no row or its title is NULL.
  IntentRow intent{false, command, false, {}};
  if (lookup->stepRow()) {
    intent.found = true;
    if (!lookup->isNull(0)) intent.title = lookup->text(0);
    intent.opensApp = lookup->int64(1) == 1;
    intent.entryFile = lookup->optionalText(2).value_or("");
  }
  // Both statements are finalised before the connection they belong to is closed.
  lookup.reset();

  auto script = sqlite::Statement::prepare(
      db.get(), "SELECT script_template, language FROM intent_scripts WHERE app_name = ? AND intent_id = ? LIMIT 1");
  if (!script) return error("query failed");
  script->bind(1, app).bind(2, command);
  // A NULL template counts as none. A language that templateLanguage does not know is taken for
  // AppleScript, which runTemplate refuses, so text of an unknown kind is never executed.
  std::optional<TemplateRow> scriptTemplate;
  if (script->stepRow() && !script->isNull(0))
    scriptTemplate = TemplateRow{script->text(0),
                                 templateLanguage(script->text(1)).value_or(TemplateLanguage::applescript)};
  script.reset();
  // No database lock is held while a child runs.
  db.reset();

  // Parameters that are not an object count as none. The reference keeps the temporary alive until
  // the function returns.
  const json& values = params.is_object() ? params : json::object();
  if (scriptTemplate) return runTemplate(app, command, intent, *scriptTemplate, values);
  if (intent.found) return runAction(app, command, intent);
  return error("intent '" + command + "' not found for app '" + app + "'. Use 'search' to find available intents.");
}

}  // namespace vexa
