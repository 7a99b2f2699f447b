#pragma once
// The catalogue of commands behind "quick_commands": the actions that
// installed applications' desktop entries declare, and command templates,
// kept in app_intents.db. Every
// operation opens a connection of its own and closes it before it returns, so
// tool threads share nothing but SQLite's file locking.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/process_runner.h"
#include "base/json.h"
#include "base/result.h"
#include "stores/sqlite_db.h"

namespace vexa {
class EmbeddingEngine;
}

namespace vexa::IntentRunner {

using vexa::ProcessOutput;
using vexa::runProcess;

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

// How a template's text runs. Rows written before there was a choice are
// AppleScript, kept as records that do not run here.
enum class TemplateLanguage { command, shell, applescript };
std::optional<TemplateLanguage> templateLanguage(std::string_view name);
std::string languageName(TemplateLanguage language);

// Placeholders are {{name}} or {{name|default}}.
std::vector<std::string> templateParameters(std::string_view scriptTemplate);
// A command line: a program and its arguments, split into words by blanks
// with '…', "…" and \ quoting, before anything is filled, so every filled
// value stays inside its own argument. A word that is only a placeholder
// filled with nothing is left out. Values are their text; integral numbers
// and booleans bare.
Result<std::vector<std::string>> commandLineArgv(std::string_view commandTemplate, const json& parameters);
// A shell script for /bin/sh: each distinct placeholder becomes a positional
// parameter ("$1", "$2", … in order of first appearance) that the script
// reads as one word; no value is ever part of the script's text.
std::vector<std::string> shellArgv(std::string_view shellTemplate, const json& parameters);

json saveScript(const std::string& app, const std::string& command, const std::string& scriptTemplate,
                TemplateLanguage language);
json deleteScript(const std::string& app, const std::string& command);
json listScripts(const std::optional<std::string>& app);

// {"matches", "commands": [CommandMatch]} or {"matches": 0, "message"}.
json search(const std::string& query, const std::optional<std::string>& app);
// The `limit` runnable commands whose stored vectors lie closest to the
// query's, best first, each with its "score"; the text search answers while
// the query has no vector (the engine not ready).
json semanticSearch(EmbeddingEngine& engine, const std::string& query, const std::optional<std::string>& app,
                    size_t limit);
json listCommands(const std::optional<std::string>& app);
// {"apps": [{"app", "command_count", "executable"}], "total_apps"}.
json listApps();

// Runs a command: its template as a child process, else the application's
// desktop action; "unavailable" for an application not installed.
json run(const std::string& app, const std::string& command, const json& params);
// False for the template categories, which stand for kinds of commands.
bool isRealApp(const std::string& app);
bool isAppInstalled(const std::string& app);
// Output that reads as a JSON object or array.
std::optional<json> parseJSONOutput(const std::string& output);

// Rebuilds app_intents from the actions of the desktop entries in the
// application folders.
json refreshCatalog();
// A catalogue row's desktop action: its Exec line as a detached process, or
// the application's ActivateAction over D-Bus when it is D-Bus-activatable.
json runDesktopAction(const std::string& entryFile, const std::string& actionId);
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
// Does nothing until the engine is ready.
void backfillEmbeddings(EmbeddingEngine& engine);

struct BuiltinTemplate {
  std::string app;
  std::string command;
  std::string script;
  TemplateLanguage language = TemplateLanguage::command;
};
inline constexpr int64_t builtinVersion = 6;
const std::vector<BuiltinTemplate>& builtinTemplates();
// Writes the built-in set when the database's marker is older than
// builtinVersion; otherwise only reads the marker.
void seedBuiltinTemplates(sqlite3* db);

}  // namespace vexa::IntentRunner
