/*
 * Keeps one row per browser tab, marked occupied or free. claim writes a whole row, release and
 * reclaim switch its state, and findFree and findBlank propose free rows for reuse. Those two only
 * read, so the caller has to mark the tab it takes with claim or reclaim; the lock is held per
 * call, and covers both steps only when the caller wraps them in withLock. When a statement does
 * not prepare, changes are skipped and lookups come back empty.
 */
#include "stores/tab_store.h"

#include "base/log.h"
#include "base/url.h"
#include "stores/sqlite_db.h"

namespace vexa {
namespace {

// readRow reads these columns by position, so the two have to change together. The trailing space
// lets a clause be appended.
constexpr const char* kRowColumns = "SELECT target_id, port, origin, url, title, occupied FROM vexa_tabs ";

TabStore::Row readRow(const sqlite::Statement& row) {
  return {row.text(0), row.int32(1), row.text(2), row.text(3), row.text(4), row.int64(5) != 0};
}

}  // namespace

// Made on first use and not deleted, so it remains usable while other static objects are destroyed
// at exit.
TabStore& TabStore::shared() {
  static auto* store = new TabStore;
  return *store;
}

TabStore::TabStore() : SQLiteStore(databasePath("tabs.db"), "tabstore") {
  withLock([&](sqlite3* db) {
    if (auto error = sqlite::exec(db, R"(CREATE TABLE IF NOT EXISTS vexa_tabs (
    target_id TEXT PRIMARY KEY,
    port INTEGER NOT NULL,
    origin TEXT NOT NULL,
    url TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    occupied INTEGER NOT NULL DEFAULT 1,
    claimed_at TEXT DEFAULT (datetime('now')),
    released_at TEXT
))"))
      Log::error(label(), "CREATE TABLE failed: " + *error);
    // findFree tests exactly these three columns for equality; queries by port alone can use the
    // index's first column.
    sqlite::exec(db, "CREATE INDEX IF NOT EXISTS idx_tabs_origin ON vexa_tabs(port, origin, occupied)");
  });
  // A new process holds no tab yet: whatever earlier runs held is free again.
  withLock([](sqlite3* db) {
    // Rows already free are left out, so they keep their released_at and with it their place in
    // the order of reuse. This runs at each construction: another TabStore on the same file would
    // free the tabs of the first.
    sqlite::exec(db, "UPDATE vexa_tabs SET occupied=0, released_at=datetime('now') WHERE occupied=1");
  });
}

void TabStore::claim(const std::string& targetId, int port, const std::string& origin,
                     const std::string& url, const std::string& title) {
  withLock([&](sqlite3* db) {
    // excluded is the row the INSERT would have added, so claiming a known target replaces its
    // details and restarts its claim instead of failing on the primary key.
    auto upsert = sqlite::Statement::prepare(db, R"(INSERT INTO vexa_tabs (target_id, port, origin, url, title, occupied, claimed_at, released_at)
VALUES (?, ?, ?, ?, ?, 1, datetime('now'), NULL)
ON CONFLICT(target_id) DO UPDATE SET
    port=excluded.port,
    origin=excluded.origin,
    url=excluded.url,
    title=excluded.title,
    occupied=1,
    claimed_at=datetime('now'),
    released_at=NULL)");
    if (!upsert) return;
    upsert->bind(1, targetId).bindInt32(2, port).bind(3, origin).bind(4, url).bind(5, title);
    upsert->step();
  });
}

// The statement must take the target id as its one parameter. An id without a row changes nothing
// and is not reported.
void TabStore::runOnTarget(const char* sql, const std::string& targetId) {
  withLock([&](sqlite3* db) {
    auto statement = sqlite::Statement::prepare(db, sql);
    if (!statement) return;
    statement->bind(1, targetId);
    statement->step();
  });
}

void TabStore::release(const std::string& targetId) {
  runOnTarget("UPDATE vexa_tabs SET occupied=0, released_at=datetime('now') WHERE target_id=?", targetId);
}

// Unlike claim, this keeps the stored port, origin, url and title, and adds no row for an unknown
// id.
void TabStore::reclaim(const std::string& targetId) {
  runOnTarget("UPDATE vexa_tabs SET occupied=1, claimed_at=datetime('now'), released_at=NULL WHERE target_id=?",
              targetId);
}

void TabStore::retarget(const std::string& oldTargetId, const std::string& newTargetId) {
  withLock([&](sqlite3* db) {
    // On a clash with the primary key, OR IGNORE leaves the old row under its old id. The new id
    // is bound first, as SET comes before WHERE.
    auto statement = sqlite::Statement::prepare(
        db, "UPDATE OR IGNORE vexa_tabs SET target_id=? WHERE target_id=?");
    if (!statement) return;
    statement->bind(1, newTargetId).bind(2, oldTargetId);
    statement->step();
  });
}

void TabStore::remove(const std::string& targetId) {
  runOnTarget("DELETE FROM vexa_tabs WHERE target_id=?", targetId);
}

// The text passed in follows kRowColumns, with the port as parameter 1 and the origin, if there is
// one, as parameter 2. A null origin is for clauses without that second parameter: left unbound it
// would be NULL, and an equality test would match nothing.
std::optional<TabStore::Row> TabStore::findOne(const char* sql, int port, const std::string* origin) {
  return withLock([&](sqlite3* db) -> std::optional<Row> {
    auto query = sqlite::Statement::prepare(db, std::string(kRowColumns) + sql);
    if (!query) return std::nullopt;
    query->bindInt32(1, port);
    if (origin) query->bind(2, *origin);
    if (!query->stepRow()) return std::nullopt;
    return readRow(*query);
  });
}

std::optional<TabStore::Row> TabStore::findFree(int port, const std::string& origin) {
  return findOne("WHERE port=? AND origin=? AND occupied=0 ORDER BY released_at DESC LIMIT 1", port, &origin);
}

std::optional<TabStore::Row> TabStore::findBlank(int port) {
  // AND binds tighter than OR, so without the parentheses an occupied tab or one on another port
  // could match. The origin is not compared, because a blank tab can serve a new one.
  return findOne(
      "WHERE port=? AND occupied=0 AND (url LIKE 'about:%' OR url LIKE 'chrome://new-tab%' OR url LIKE 'chrome://newtab%' OR url='') "
      "ORDER BY released_at DESC LIMIT 1",
      port, nullptr);
}

std::vector<TabStore::Row> TabStore::listTabs(int port) {
  return withLock([&](sqlite3* db) {
    std::vector<Row> rows;
    // Releasing sets released_at and claiming clears it, so COALESCE sorts a free tab by its
    // release and an occupied one by its claim.
    auto query = sqlite::Statement::prepare(
        db, std::string(kRowColumns) + "WHERE port=? ORDER BY COALESCE(released_at, claimed_at) DESC");
    if (!query) return rows;
    query->bindInt32(1, port);
    while (query->stepRow()) rows.push_back(readRow(*query));
    return rows;
  });
}

std::set<std::string> TabStore::targetIds(int port) {
  return withLock([&](sqlite3* db) {
    std::set<std::string> ids;
    auto query = sqlite::Statement::prepare(db, "SELECT target_id FROM vexa_tabs WHERE port=?");
    if (!query) return ids;
    query->bindInt32(1, port);
    while (query->stepRow()) ids.insert(query->text(0));
    return ids;
  });
}

std::string TabStore::origin(const std::string& url) {
  // Gives an empty address the same key as about:blank, which has no host and so comes back
  // unchanged below.
  if (url.empty()) return "about:blank";
  auto parts = url::parse(url);
  if (!parts || !parts->host) return url;
  std::string origin = parts->scheme.value_or("https") + "://" + *parts->host;
  if (parts->port) origin += ":" + *parts->port;
  return origin;
}

}  // namespace vexa
