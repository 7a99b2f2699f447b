#pragma once
// What the quick commands' catalogue (IntentCatalogue) is made of and keeps
// no state for: its schema step and built-in templates, the command templates'
// text, and how a command's template or desktop action runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/process_runner.h"
#include "base/json.h"
#include "base/result.h"
#include "stores/sqlite_db.h"

namespace vexa::IntentRunner {

using vexa::ProcessOutput;
using vexa::runProcess;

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

// False for the template categories, which stand for kinds of commands.
bool isRealApp(const std::string& app);
bool isAppInstalled(const std::string& app);
// Output that reads as a JSON object or array.
std::optional<json> parseJSONOutput(const std::string& output);

// A catalogue row's desktop action: its Exec line as a detached process, or
// the application's ActivateAction over D-Bus when it is D-Bus-activatable.
json runDesktopAction(const std::string& entryFile, const std::string& actionId);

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
