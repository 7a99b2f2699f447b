#pragma once
// The catalogue of commands behind "quick_commands": App Intents of installed
// applications and AppleScript templates, kept in app_intents.db. Every
// operation opens a connection of its own and closes it before it returns, so
// tool threads share nothing but SQLite's file locking.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "stores/sqlite_db.h"
#include "tools/process_runner.h"

namespace vexa::IntentRunner {

using tools::ProcessOutput;
using tools::runProcess;

// app_intents.db in the support folder. The first use in a process copies the
// seed that ships with the program when the file is missing or empty.
std::string dbPath();
// The next dbPath() looks at the files again, as a new process would.
void forgetDbPathForTesting();

// A fresh connection with the schema step done, or none (logged).
sqlite::Connection openDB();
// The intent_scripts table, its embedding column and the built-in templates.
void ensureScriptsTable(sqlite3* db);
// "CreateNoteIntent" -> "Create Note".
std::string humanizeIntentId(std::string_view intentId);

// Placeholders are {{name}} or {{name|default}}.
std::vector<std::string> templateParameters(std::string_view scriptTemplate);
// Strings land escaped for an AppleScript string literal; integral numbers
// and booleans bare.
std::string fillTemplate(std::string_view scriptTemplate, const json& parameters);
std::string escapeAppleScript(std::string_view text);

json saveScript(const std::string& app, const std::string& command, const std::string& scriptTemplate);
json deleteScript(const std::string& app, const std::string& command);
json listScripts(const std::optional<std::string>& app);

// {"matches", "commands": [CommandMatch]} or {"matches": 0, "message"}.
json search(const std::string& query, const std::optional<std::string>& app);
// The `limit` runnable commands whose stored vectors lie closest to the
// query's, best first, each with its "score"; the text search answers while
// the query has no vector (the engine not ready).
json semanticSearch(const std::string& query, const std::optional<std::string>& app, size_t limit);
json listCommands(const std::optional<std::string>& app);
// {"apps": [{"app", "command_count", "executable"}], "total_apps"}.
json listApps();

// Runs a command: its template through "osascript", else the reserved
// Shortcut of an App Intent; "unavailable" for an application not installed.
json run(const std::string& app, const std::string& command, const json& params);
// False for the template categories, which stand for kinds of commands.
bool isRealApp(const std::string& app);
bool isAppInstalled(const std::string& app);
// Output that reads as a JSON object or array.
std::optional<json> parseJSONOutput(const std::string& output);

// Rebuilds app_intents from the App Intents metadata of the application
// bundles under the application folders.
json refreshCatalog();
std::optional<json> parseActionsData(const std::string& bytes);
// Starts one background rebuild when the catalogue is empty; never waits.
void autoRefreshIfEmpty(sqlite3* db);
void runAutoRefresh();
// Returns once no automatic rebuild runs; the process's end waits here too.
void waitForAutoRefresh();
void setApplicationRootsForTesting(std::vector<std::string> roots);
// Tests that fill the catalogue by hand keep the automatic rebuild away.
void setAutoRefreshForTesting(bool enabled);

// Embeds the commands that have no embedding yet: catalogue rows as
// "<app>: <title>", script-only templates as "<app>: <humanized id>".
// Does nothing until the embedding engine is ready.
void backfillEmbeddings();

struct BuiltinTemplate {
  std::string app;
  std::string command;
  std::string script;
};
inline constexpr int64_t builtinVersion = 5;
const std::vector<BuiltinTemplate>& builtinTemplates();
// Writes the built-in set when the database's marker is older than
// builtinVersion; otherwise only reads the marker.
void seedBuiltinTemplates(sqlite3* db);

}  // namespace vexa::IntentRunner
