/*
 * Keeps recorded flows and their steps in two SQLite tables and hands them out as JSON. A
 * recording starts as a placeholder row, collects steps that refer to its id, and ends when that
 * row is renamed with a version number or deleted. Saving a name again adds a row with a higher
 * version instead of replacing the earlier one. Methods take the store's lock for themselves and
 * some call others while holding it, so the lock must be re-entrant.
 */
#include "stores/flow_store.h"

#include "base/log.h"
#include "stores/sqlite_db.h"

namespace vexa {
namespace {

// Marks a recording that has not been saved. The SQL in kListColumns, kSearch and saveRecordedFlow
// spells the same name out, so a change here has to be made there too.
constexpr const char* kPlaceholderName = "__recording__";

constexpr const char* kCreateFlows = R"(CREATE TABLE IF NOT EXISTS flows (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    app_name TEXT NOT NULL,
    bundle_id TEXT,
    description TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now')),
    run_count INTEGER DEFAULT 0,
    version INTEGER DEFAULT 1,
    target_url TEXT
))";

// The cascade removes a flow's steps along with its row, but SQLite honours it only on a
// connection with foreign_keys switched on, as the constructor does.
constexpr const char* kCreateFlowSteps = R"(CREATE TABLE IF NOT EXISTS flow_steps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    flow_id INTEGER NOT NULL REFERENCES flows(id) ON DELETE CASCADE,
    step_number INTEGER NOT NULL,
    tool_name TEXT NOT NULL,
    args_json TEXT,
    window_title TEXT,
    element_count INTEGER,
    wait_ms INTEGER DEFAULT 300,
    narration TEXT,
    page_url TEXT,
    context TEXT,
    created_at TEXT DEFAULT (datetime('now'))
))";

// flowSummary and listFlows read these columns by position, so a new column belongs at the end.
// Both saving and getFlow set updated_at, which puts the flow last saved or fetched first.
constexpr const char* kListColumns = R"(SELECT id, name, app_name, bundle_id, description, created_at, run_count,
       (SELECT COUNT(*) FROM flow_steps WHERE flow_id = flows.id) as step_count,
       COALESCE(version, 1) as version, target_url
FROM flows WHERE name != '__recording__' ORDER BY updated_at DESC)";

// The left join keeps flows without steps, which can still match by name, app or URL. It yields
// one row per step, so DISTINCT folds a flow with three matching steps into one result before the
// limit of ten applies. Columns 0 to 9 stand in the same order as in kListColumns.
constexpr const char* kSearch = R"(SELECT DISTINCT f.id, f.name, f.app_name, f.bundle_id, f.description,
       f.created_at, f.run_count,
       (SELECT COUNT(*) FROM flow_steps WHERE flow_id = f.id) as step_count,
       COALESCE(f.version, 1) as version, f.target_url
FROM flows f
LEFT JOIN flow_steps fs ON fs.flow_id = f.id
WHERE f.name != '__recording__'
  AND (f.name LIKE ? OR f.app_name LIKE ? OR f.target_url LIKE ?
       OR fs.tool_name LIKE ? OR fs.context LIKE ?)
ORDER BY f.updated_at DESC
LIMIT 10)";

// A missing value leaves its key out of the object instead of storing a JSON null.
void putIfPresent(json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// Accepts just objects and arrays: "{}" and "[1]" pass, while "5" or text that does not parse
// gives nothing.
std::optional<json> parseContainer(const std::string& text) {
  auto parsed = base::parseJson(text);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::nullopt;
  return parsed;
}

// The columns of kListColumns and kSearch up to version, in their order.
json flowSummary(const sqlite::Statement& row) {
  json flow = {{"name", row.text(1)},
               {"app_name", row.text(2)},
               {"step_count", row.int64(7)},
               {"run_count", row.int64(6)},
               {"version", row.int64(8)}};
  putIfPresent(flow, "bundle_id", row.optionalText(3));
  putIfPresent(flow, "description", row.optionalText(4));
  return flow;
}

}  // namespace

// Allocated once and never deleted, so the store stays usable by code that runs while the process
// exits.
FlowStore& FlowStore::shared() {
  static auto* store = new FlowStore;
  return *store;
}

FlowStore::FlowStore() : SQLiteStore(databasePath("flows.db"), "flowstore") {
  // The setting belongs to the connection and is not stored in the file, so it has to be made each
  // time the database is opened. Without it dropRecordedFlow would leave orphaned steps behind.
  withLock([](sqlite3* db) { sqlite::exec(db, "PRAGMA foreign_keys=ON"); });
  // CREATE TABLE IF NOT EXISTS does not touch a table that exists, so the ALTER statements add
  // columns such a table may lack. Where the column is already there, SQLite rejects the ALTER and
  // the table stays as it is.
  runSetup({kCreateFlows, kCreateFlowSteps,
            "CREATE INDEX IF NOT EXISTS idx_flow_steps_flow ON flow_steps(flow_id, step_number)",
            "CREATE INDEX IF NOT EXISTS idx_flows_name ON flows(name)",
            "ALTER TABLE flows ADD COLUMN version INTEGER DEFAULT 1",
            "ALTER TABLE flows ADD COLUMN target_url TEXT",
            "ALTER TABLE flow_steps ADD COLUMN page_url TEXT",
            "ALTER TABLE flow_steps ADD COLUMN context TEXT"});
}

std::optional<int64_t> FlowStore::insertPlaceholderFlow(const std::string& appName,
                                                        const std::optional<std::string>& bundleId,
                                                        const std::optional<std::string>& targetUrl) {
  return withLock([&](sqlite3* db) -> std::optional<int64_t> {
    auto insert = sqlite::Statement::prepare(
        db, "INSERT INTO flows (name, app_name, bundle_id, description, target_url) VALUES (?, ?, ?, ?, ?)");
    if (!insert) return std::nullopt;
    insert->bind(1, kPlaceholderName).bind(2, appName).bind(3, bundleId);
    insert->bind(4, "Recording in progress").bind(5, targetUrl);
    // After a failed insert the last row id names some earlier row, perhaps a
    // saved flow that an unnamed end would then delete.
    if (insert->step() != SQLITE_DONE) return std::nullopt;
    // Read under the same lock as the insert, so no other insert through this store can come
    // between and change the id.
    return sqlite::lastInsertRowId(db);
  });
}

void FlowStore::insertStep(int64_t flowId, const Step& step) {
  withLock([&](sqlite3* db) {
    auto insert = sqlite::Statement::prepare(
        db,
        "INSERT INTO flow_steps (flow_id, step_number, tool_name, args_json, window_title, "
        "element_count, page_url, context) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return;
    insert->bindInt64(1, flowId).bindInt32(2, step.number).bind(3, step.toolName).bind(4, step.argsJson);
    insert->bind(5, step.windowTitle).bindInt32(6, step.elementCount).bind(7, step.pageUrl).bind(8, step.context);
    // A failure is logged and not returned: the recording goes on without this step.
    if (int rc = insert->step(); rc != SQLITE_DONE)
      Log::error(label(), "Insert step failed: " + std::to_string(rc));
  });
}

// Turns the placeholder row into the next version of the named flow. The steps need no change, as
// they refer to the row's id, which stays the same. On an error the row is still a placeholder or
// is gone, and the caller decides what to do with it.
Result<void> FlowStore::saveRecordedFlow(int64_t flowId, const std::string& name, size_t stepCount) {
  return withLock([&](sqlite3* db) -> Result<void> {
    int64_t version = 1;
    if (auto latest = sqlite::Statement::prepare(
            db, "SELECT MAX(version) FROM flows WHERE name = ? AND name != '__recording__'")) {
      latest->bind(1, name);
      // MAX gives one row even when no flow has this name, with NULL in it; the version then stays
      // 1. With versions 1 and 2 stored, the new one is 3.
      if (latest->stepRow() && !latest->isNull(0)) version = latest->int64(0) + 1;
    }
    auto update = sqlite::Statement::prepare(
        db, "UPDATE flows SET name = ?, description = ?, version = ?, updated_at = datetime('now') WHERE id = ?");
    std::optional<std::string> failure;
    if (!update) {
      failure = "the update does not prepare";
    } else {
      update->bind(1, name);
      update->bind(2, "Flow with " + std::to_string(stepCount) + " steps (v" + std::to_string(version) + ")");
      update->bindInt32(3, sqlite::clampToInt32(version)).bindInt64(4, flowId);
      // An UPDATE that matches no row still ends with SQLITE_DONE, so the count of changed rows is
      // what shows that the id no longer exists.
      if (int rc = update->step(); rc != SQLITE_DONE)
        failure = std::string("the update failed: ") + sqlite3_errstr(rc);
      else if (sqlite::changes(db) == 0)
        failure = "the recording's row is gone";
    }
    if (failure) {
      Log::error(label(), "Could not save flow '" + name + "': " + *failure);
      return Error{*failure};
    }
    Log::info(label(), "Saved flow '" + name + "' v" + std::to_string(version) + " with " +
                           std::to_string(stepCount) + " steps");
    return {};
  });
}

// Deletes the flow's row alone and leaves its steps to the cascade.
void FlowStore::dropRecordedFlow(int64_t flowId) {
  withLock([&](sqlite3* db) {
    if (auto remove = sqlite::Statement::prepare(db, "DELETE FROM flows WHERE id = ?")) {
      remove->bindInt64(1, flowId);
      remove->step();
    }
  });
}

json FlowStore::listFlows() {
  return withLock([&](sqlite3* db) {
    json flows = json::array();
    auto query = sqlite::Statement::prepare(db, kListColumns);
    if (!query) return flows;
    while (query->stepRow()) {
      json flow = flowSummary(*query);
      flow["id"] = query->int64(0);
      putIfPresent(flow, "created_at", query->optionalText(5));
      flows.push_back(std::move(flow));
    }
    return flows;
  });
}

// Fetching counts as a run: besides returning the highest version of the name with its steps, this
// raises run_count and renews updated_at, which moves the flow to the front of listFlows.
json FlowStore::getFlow(const std::string& name) {
  return withLock([&](sqlite3* db) -> json {
    auto query = sqlite::Statement::prepare(
        db, "SELECT id, app_name, bundle_id, version, target_url FROM flows WHERE name = ? ORDER BY version DESC LIMIT 1");
    if (!query) return {{"error", "db error"}};
    query->bind(1, name);
    if (!query->stepRow()) return {{"error", "flow '" + name + "' not found"}};
    const int64_t id = query->int64(0);
    if (auto touch = sqlite::Statement::prepare(
            db, "UPDATE flows SET run_count = run_count + 1, updated_at = datetime('now') WHERE id = ?")) {
      touch->bindInt64(1, id);
      touch->step();
    }
    // The query stays on its row through the update and this nested read, so its columns can still
    // be read below.
    json flowSteps = steps(id);
    // Braced lists are evaluated left to right, so step_count must stay ahead of the entry that
    // moves flowSteps away.
    json flow = {{"name", name},
                 {"app_name", query->text(1)},
                 {"version", query->int64(3)},
                 {"step_count", flowSteps.size()},
                 {"steps", std::move(flowSteps)}};
    putIfPresent(flow, "bundle_id", query->optionalText(2));
    putIfPresent(flow, "target_url", query->optionalText(4));
    return flow;
  });
}

json FlowStore::searchFlows(const std::string& query) {
  return withLock([&](sqlite3* db) {
    json found = json::array();
    auto search = sqlite::Statement::prepare(db, kSearch);
    if (!search) return found;
    const std::string pattern = "%" + query + "%";
    // The five placeholders share one pattern: "mail" becomes "%mail%" and matches anywhere in a
    // column.
    for (int i = 1; i <= 5; ++i) search->bind(i, pattern);
    while (search->stepRow()) {
      json flow = flowSummary(*search);
      putIfPresent(flow, "target_url", search->optionalText(9));
      flow["steps"] = steps(search->int64(0));
      found.push_back(std::move(flow));
    }
    return found;
  });
}

json FlowStore::deleteFlow(const std::string& name) {
  return withLock([&](sqlite3* db) -> json {
    auto query = sqlite::Statement::prepare(db, "SELECT id FROM flows WHERE name = ?");
    if (!query) return {{"error", "db error"}};
    query->bind(1, name);
    if (!query->stepRow()) return {{"error", "flow '" + name + "' not found"}};
    const int64_t id = query->int64(0);
    // Steps go before their flow, so no step refers to a missing flow at any point, even without
    // the cascade.
    for (const char* sql : {"DELETE FROM flow_steps WHERE flow_id = ?", "DELETE FROM flows WHERE id = ?"}) {
      if (auto remove = sqlite::Statement::prepare(db, sql)) {
        remove->bindInt64(1, id);
        remove->step();
      }
    }
    return {{"status", "deleted"}, {"name", name}};
  });
}

// Returns the steps in recorded order, or an empty array when the flow has none or the query does
// not prepare.
json FlowStore::steps(int64_t flowId) {
  return withLock([&](sqlite3* db) {
    json list = json::array();
    auto query = sqlite::Statement::prepare(
        db,
        "SELECT step_number, tool_name, args_json, window_title, element_count, wait_ms, narration, "
        "page_url, context FROM flow_steps WHERE flow_id = ? ORDER BY step_number");
    if (!query) return list;
    query->bindInt64(1, flowId);
    while (query->stepRow()) {
      json step = {{"step", query->int64(0)}, {"tool", query->text(1)}};
      // Arguments that are absent or are not a JSON object or array leave the step without an
      // "args" key.
      if (auto argsJson = query->optionalText(2))
        if (auto args = parseContainer(*argsJson)) step["args"] = std::move(*args);
      putIfPresent(step, "window_title", query->optionalText(3));
      // SQLite reads a NULL integer as 0, so the check keeps an unknown count apart from a real
      // zero.
      if (!query->isNull(4)) step["element_count"] = query->int64(4);
      // insertStep does not set wait_ms, so a recorded step shows the table's default of 300.
      if (!query->isNull(5)) step["wait_ms"] = query->int64(5);
      putIfPresent(step, "narration", query->optionalText(6));
      putIfPresent(step, "page_url", query->optionalText(7));
      putIfPresent(step, "context", query->optionalText(8));
      list.push_back(std::move(step));
    }
    return list;
  });
}

}  // namespace vexa
