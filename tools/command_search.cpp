/*
 * Answers lookups in a SQLite store of application commands: by text, by closeness of meaning, and
 * as counts per application. Both searches run two statements, one over app_intents and one over
 * intent_scripts rows that have no partner there, turn the rows into JSON objects in one shared
 * vector, and order and cut that vector in memory. The similarity search falls back to the text
 * search when the query cannot be embedded, and listing commands is the text search with an empty
 * query. Each public call opens the database for itself.
 */
#include <algorithm>
#include <cmath>

#include "embedding/embedding_engine.h"
#include "stores/stored_embedding.h"
#include "tools/intent_catalogue.h"

namespace vexa {
namespace {

// Cap on the merged list. The two statements in search carry their own literal LIMIT 50, so up to
// 100 rows can meet before the cut; raising this number alone would not let one half give more
// than 50.
constexpr size_t kMaxMatches = 50;

// Every row is one CommandMatch: an application's action, with or without a
// template. It runs unless its template is an AppleScript record.
constexpr const char* kAppIntentRows =
    "SELECT a.app_name, a.intent_id, a.title, a.opens_app, a.parameter_names, a.fully_qualified_type,\n"
    "       CASE WHEN s.language IS NOT 'applescript' THEN 1 ELSE 0 END as runnable\n"
    "FROM app_intents a\n"
    "LEFT JOIN intent_scripts s ON a.app_name = s.app_name AND a.intent_id = s.intent_id\n"
    "WHERE 1=1";

// Templates that implement no App Intent; the version marker is no command.
constexpr const char* kScriptOnlyRows =
    "SELECT s.app_name, s.intent_id, s.script_template, s.language\n"
    "FROM intent_scripts s\n"
    "LEFT JOIN app_intents a ON a.app_name = s.app_name AND a.intent_id = s.intent_id\n"
    "WHERE a.intent_id IS NULL AND s.app_name != '__vexa__'";

// The commands that run and carry a stored vector: applications' actions
// (through their template when they have one), and templates that implement
// none.
constexpr const char* kEmbeddedAppIntentRows =
    "SELECT a.app_name, a.intent_id, a.title, a.opens_app, a.parameter_names,\n"
    "       a.fully_qualified_type, a.embedding\n"
    "FROM app_intents a\n"
    "LEFT JOIN intent_scripts s ON a.app_name = s.app_name AND a.intent_id = s.intent_id\n"
    "WHERE a.embedding IS NOT NULL AND s.language IS NOT 'applescript'";

// The language is the row's own here, not the result of an outer join, so a plain != does; a NULL
// language would drop the row. The embedding is column 4 here but column 6 in the statement above,
// and semanticSearch passes those numbers to score.
constexpr const char* kEmbeddedScriptOnlyRows =
    "SELECT s.app_name, s.intent_id, s.script_template, s.language, s.embedding\n"
    "FROM intent_scripts s\n"
    "LEFT JOIN app_intents a ON a.app_name = s.app_name AND a.intent_id = s.intent_id\n"
    "WHERE a.intent_id IS NULL AND s.app_name != '__vexa__' AND s.embedding IS NOT NULL\n"
    "  AND s.language != 'applescript'";

// IS NOT treats the NULL language of an action without a template as different from 'applescript',
// so it counts as runnable. An application with three actions, one of them an AppleScript, gives
// cnt 3 and runnable 2. Grouping starts from app_intents, so applications known by templates alone
// have no row.
constexpr const char* kAppCounts =
    "SELECT a.app_name, COUNT(*) as cnt,\n"
    "       SUM(CASE WHEN s.language IS NOT 'applescript' THEN 1 ELSE 0 END) as runnable\n"
    "FROM app_intents a\n"
    "LEFT JOIN intent_scripts s ON a.app_name = s.app_name AND a.intent_id = s.intent_id\n"
    "GROUP BY a.app_name ORDER BY runnable DESC, cnt DESC";

// Builds a LIKE pattern that finds the text anywhere in a column: "mail" becomes "%mail%".
std::string contains(const std::string& text) { return "%" + text + "%"; }

// A statement with its parameters, which are bound in the order appended.
struct Query {
  std::string sql;
  std::vector<std::string> parameters;

  // The clause must hold exactly as many "?" as times says, because the same pattern is appended
  // once per placeholder and prepared binds purely by position. Clauses start with AND, which is
  // why both base statements already have a WHERE.
  void add(const char* clause, const std::string& parameter, int times = 1) {
    sql += clause;
    for (int i = 0; i < times; ++i) parameters.push_back(contains(parameter));
  }
};

// A NULL column leaves its key out of the object instead of storing a JSON null.
void setIfPresent(json& match, const char* key, const std::optional<std::string>& value) {
  if (value) match[key] = *value;
}

// Columns 0-5: app_name, intent_id, title, opens_app, parameter_names,
// fully_qualified_type.
json appIntentCommand(const sqlite::Statement& row) {
  json match = json::object();
  setIfPresent(match, "app", row.optionalText(0));
  setIfPresent(match, "command", row.optionalText(1));
  setIfPresent(match, "title", row.optionalText(2));
  match["opens_app"] = row.int64(3) == 1;
  if (auto names = row.optionalText(4); names && !names->empty()) {
    // Splits the comma-separated names and skips empty pieces: "to,,body" gives ["to","body"].
    // When no comma is left, find returns npos, which min turns into the length; the last piece
    // then ends there and start moves one past the length, which ends the loop.
    json parameters = json::array();
    for (size_t start = 0; start <= names->size();) {
      size_t comma = std::min(names->find(',', start), names->size());
      if (comma > start) parameters.push_back(names->substr(start, comma - start));
      start = comma + 1;
    }
    match["parameters"] = std::move(parameters);
  }
  setIfPresent(match, "type", row.optionalText(5));
  return match;
}

// Works on kAppIntentRows alone, where column 6 is the runnable flag. In the embedded statement
// column 6 is the vector, so the similarity search uses appIntentCommand directly.
json appIntentMatch(const sqlite::Statement& row) {
  json match = appIntentCommand(row);
  match["executable"] = row.int64(6) == 1;
  return match;
}

// Columns 0-3: app_name, intent_id, script_template, language.
json scriptOnlyCommand(const sqlite::Statement& row) {
  // Templates have no title column, so a readable title is derived from the intent id, and
  // parameters are read out of the template text. The key "parameters" is absent when the template
  // has none.
  std::string command = row.text(1);
  json match = {{"app", row.text(0)},
                {"command", command},
                {"title", IntentRunner::humanizeIntentId(command)},
                {"opens_app", false},
                {"language", row.text(3)}};
  if (auto parameters = IntentRunner::templateParameters(row.text(2)); !parameters.empty())
    match["parameters"] = parameters;
  return match;
}

json scriptOnlyMatch(const sqlite::Statement& row) {
  json match = scriptOnlyCommand(row);
  match["executable"] = row.text(3) != "applescript";
  return match;
}

// Gives nullopt when the SQL does not compile, for instance because a table is missing. SQLite
// numbers its parameters from 1, hence the i + 1.
std::optional<sqlite::Statement> prepared(sqlite3* db, const Query& query) {
  auto select = sqlite::Statement::prepare(db, query.sql);
  if (!select) return std::nullopt;
  for (size_t i = 0; i < query.parameters.size(); ++i) select->bind(static_cast<int>(i + 1), query.parameters[i]);
  return select;
}

// A half that cannot be prepared (no app_intents table yet) adds nothing; a
// step that fails ends its rows.
template <class MakeMatch>
void collect(sqlite3* db, const Query& query, MakeMatch makeMatch, std::vector<json>& into) {
  auto select = prepared(db, query);
  if (!select) return;
  while (select->stepRow()) into.push_back(makeMatch(*select));
}

struct ScoredCommand {
  float score;
  json command;
};

// A row counts only with a stored vector as wide as the query's; one whose
// score is no number (a damaged vector) is left out, since the answer could
// not be written with it.
template <class MakeCommand>
void score(sqlite3* db, const Query& query, int embeddingColumn, const Embedding& target, MakeCommand makeCommand,
           std::vector<ScoredCommand>& into) {
  auto select = prepared(db, query);
  if (!select) return;
  // Stored vectors are compared by byte length: a query of 3 floats of 4 bytes accepts blobs of 12
  // bytes and skips others, such as those written with a model of another dimension.
  const size_t width = target.size() * sizeof(float);
  while (select->stepRow()) {
    if (select->isNull(embeddingColumn)) continue;
    std::string bytes = select->blob(embeddingColumn);
    if (bytes.size() != width) continue;
    // The width check has to come before this, so that both vectors have the same number of
    // elements.
    float similarity = EmbeddingEngine::dot(target, stored_embedding::decode(bytes));
    if (!std::isfinite(similarity)) continue;
    into.push_back({similarity, makeCommand(*select)});
  }
}

// A missing key reads as an empty string, so a match without a title sorts ahead of titled ones of
// the same application.
std::string textOf(const json& match, const char* key) {
  auto it = match.find(key);
  return it != match.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool executable(const json& match) {
  auto it = match.find("executable");
  return it != match.end() && it->is_boolean() && it->get<bool>();
}

// Executable first, then by app and title in code-point order; ties keep the
// statements' order.
void sortMatches(std::vector<json>& matches) {
  std::stable_sort(matches.begin(), matches.end(), [](const json& a, const json& b) {
    if (executable(a) != executable(b)) return executable(a);
    if (auto appA = textOf(a, "app"), appB = textOf(b, "app"); appA != appB) return appA < appB;
    return textOf(a, "title") < textOf(b, "title");
  });
}

}  // namespace

json IntentCatalogue::search(const std::string& query, const std::optional<std::string>& app) {
  auto db = openDB();
  if (!db) return {{"error", "cannot open app_intents.db"}};
  // An application given as an empty string counts as no filter.
  bool byApp = app && !app->empty();

  Query intents{kAppIntentRows, {}};
  if (byApp) intents.add(" AND a.app_name LIKE ?", *app);
  if (!query.empty()) intents.add(" AND (a.title LIKE ? OR a.intent_id LIKE ?)", query, 2);
  // Goes on after the filters, since they extend the WHERE clause. Sorting by runnable first means
  // the LIMIT drops commands that cannot run before those that can.
  intents.sql += " ORDER BY runnable DESC, a.app_name, a.title LIMIT 50";

  Query scripts{kScriptOnlyRows, {}};
  if (byApp) scripts.add(" AND s.app_name LIKE ?", *app);
  if (!query.empty()) scripts.add(" AND s.intent_id LIKE ?", query);
  scripts.sql += " ORDER BY s.app_name, s.intent_id LIMIT 50";

  std::vector<json> matches;
  collect(db.get(), intents, appIntentMatch, matches);
  collect(db.get(), scripts, scriptOnlyMatch, matches);
  // Each half is sorted only within itself, so the merged list needs a sort of its own before the
  // cut; otherwise the cut would remove template-only commands first, whatever their rank.
  sortMatches(matches);
  if (matches.size() > kMaxMatches) matches.resize(kMaxMatches);

  if (matches.empty()) {
    std::string message = "No intents match '" + query + "'";
    if (app) message += " in " + *app;
    return {{"matches", 0}, {"message", message + ". Use AX session instead."}};
  }
  // Counted before the vector is moved into the answer.
  size_t count = matches.size();
  return {{"matches", count}, {"commands", std::move(matches)}};
}

json IntentCatalogue::semanticSearch(EmbeddingEngine& engine, const std::string& query,
                                     const std::optional<std::string>& app, size_t limit) {
  // Without a ready engine or an embedding, the answer is the text search's: its commands carry
  // "executable" instead of "score", and its own cap applies, not limit.
  std::optional<Embedding> target = engine.ready() ? engine.embed(query) : std::nullopt;
  if (!target) return search(query, app);
  auto db = openDB();
  if (!db) return {{"error", "cannot open db"}};
  bool byApp = app && !app->empty();

  Query intents{kEmbeddedAppIntentRows, {}};
  if (byApp) intents.add(" AND a.app_name LIKE ?", *app);
  Query scripts{kEmbeddedScriptOnlyRows, {}};
  if (byApp) scripts.add(" AND s.app_name LIKE ?", *app);

  std::vector<ScoredCommand> scored;
  // The numbers are the embedding's column in each statement and must follow any change to the
  // select lists.
  score(db.get(), intents, 6, *target, appIntentCommand, scored);
  score(db.get(), scripts, 4, *target, scriptOnlyCommand, scored);
  // The rows have been copied into JSON and both statements went out of scope inside score, so the
  // connection is not needed for the sorting.
  db.reset();

  // Highest score first. The comparison is a valid order because score has already dropped NaN,
  // which would break it. Equal scores keep application actions ahead of template-only commands.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredCommand& a, const ScoredCommand& b) { return a.score > b.score; });
  if (scored.size() > limit) scored.resize(limit);
  json commands = json::array();
  for (auto& entry : scored) {
    // Added after the cut, so only commands that are returned get a score.
    entry.command["score"] = base::readableNumber(entry.score);
    commands.push_back(std::move(entry.command));
  }
  size_t count = commands.size();
  return {{"matches", count}, {"commands", std::move(commands)}};
}

// The empty query leaves out the text filter, but the cap of kMaxMatches still holds.
json IntentCatalogue::listCommands(const std::optional<std::string>& app) { return search("", app); }

json IntentCatalogue::listApps() {
  auto db = openDB();
  if (!db) return {{"error", "cannot open app_intents.db"}};
  auto select = sqlite::Statement::prepare(db.get(), kAppCounts);
  if (!select) return {{"error", "query failed"}};
  json apps = json::array();
  while (select->stepRow())
    apps.push_back({{"app", select->text(0)}, {"command_count", select->int64(1)}, {"executable", select->int64(2)}});
  size_t count = apps.size();
  return {{"apps", std::move(apps)}, {"total_apps", count}};
}

}  // namespace vexa
