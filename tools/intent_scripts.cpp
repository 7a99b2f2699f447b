/*
 * Saves, deletes and lists the command templates kept in the intent_scripts table. Each method
 * opens the database for itself, prepares one statement with bound values and answers JSON, so
 * failures come back as error objects. A template saved here is what a later run of the same app
 * and command picks up.
 */
#include "tools/intent_catalogue.h"

#include "base/error_result.h"

namespace vexa {
namespace {

using base::error;

json cannotOpen() { return error("cannot open app_intents.db"); }

}  // namespace

// An existing template for the same app and command is replaced as a whole row. Columns not named
// in the statement, such as the embedding, return to their defaults.
json IntentCatalogue::saveScript(const std::string& app, const std::string& command, const std::string& scriptTemplate,
                                 IntentRunner::TemplateLanguage language) {
  auto db = openDB();
  if (!db) return cannotOpen();
  auto insert = sqlite::Statement::prepare(
      db.get(),
      "INSERT OR REPLACE INTO intent_scripts (app_name, intent_id, script_template, language) VALUES (?, ?, ?, ?)");
  if (!insert) return error(std::string("prepare failed: ") + sqlite3_errmsg(db.get()));
  insert->bind(1, app).bind(2, command).bind(3, scriptTemplate).bind(4, IntentRunner::languageName(language));
  if (insert->step() != SQLITE_DONE) return error(std::string("save failed: ") + sqlite3_errmsg(db.get()));
  return {{"status", "saved"}, {"app", app}, {"command", command}};
}

// A row that could not be removed (a locked database) is reported, not
// answered as deleted.
json IntentCatalogue::deleteScript(const std::string& app, const std::string& command) {
  auto db = openDB();
  if (!db) return cannotOpen();
  auto remove = sqlite::Statement::prepare(db.get(), "DELETE FROM intent_scripts WHERE app_name = ? AND intent_id = ?");
  if (!remove) return error("prepare failed");
  remove->bind(1, app).bind(2, command);
  // Deleting a template that does not exist also ends in SQLITE_DONE and is answered as deleted.
  if (remove->step() != SQLITE_DONE) return error(std::string("delete failed: ") + sqlite3_errmsg(db.get()));
  return {{"status", "deleted"}, {"app", app}, {"command", command}};
}

json IntentCatalogue::listScripts(const std::optional<std::string>& app) {
  auto db = openDB();
  if (!db) return cannotOpen();
  // A missing and an empty filter both list everything. The same flag must guard the placeholder
  // and its binding. LIKE ignores ASCII case, so "note" finds "Notes".
  bool filtered = app && !app->empty();
  std::string sql = "SELECT app_name, intent_id, script_template, language FROM intent_scripts";
  if (filtered) sql += " WHERE app_name LIKE ?";
  sql += " ORDER BY app_name, intent_id";
  auto select = sqlite::Statement::prepare(db.get(), sql);
  if (!select) return error("query failed");
  if (filtered) select->bind(1, "%" + *app + "%");
  json scripts = json::array();
  while (select->stepRow())
    scripts.push_back({{"app", select->text(0)},
                       {"command", select->text(1)},
                       {"template", select->text(2)},
                       {"language", select->text(3)}});
  // The count is taken first because the move below empties the array.
  size_t count = scripts.size();
  return {{"scripts", std::move(scripts)}, {"count", count}};
}

}  // namespace vexa
