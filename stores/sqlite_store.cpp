#include "stores/sqlite_store.h"

#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "stores/sqlite_db.h"

namespace vexa {

SQLiteStore::SQLiteStore(const std::filesystem::path& path, std::string label)
    : label_(std::move(label)) {
  // The databases hold what agents typed and saw, so they are private to the
  // user; SQLite gives its -wal and -shm files the mode of the main file. A
  // link planted in the database's place is refused, not followed.
  base::createPrivateFile(path);
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) Log::error(label_, "Failed to open database at " + path.string());
  // A handle whose open failed stays in place: every later statement fails
  // to prepare on it and each operation answers its failure result.
  sqlite::exec(db_, "PRAGMA journal_mode=WAL");
  sqlite::exec(db_, "PRAGMA busy_timeout=5000");
}

SQLiteStore::~SQLiteStore() {
  std::lock_guard guard(lock_);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::filesystem::path SQLiteStore::databasePath(std::string_view fileName) {
  return base::supportDir() / fileName;
}

json SQLiteStore::deleteRow(const char* sql, int64_t id) {
  return withLock([&](sqlite3* db) -> json {
    auto remove = sqlite::Statement::prepare(db, sql);
    if (!remove) return {{"error", "db error"}};
    remove->bindInt64(1, id);
    // A failed step leaves the change count of an earlier statement behind.
    if (remove->step() != SQLITE_DONE) return {{"error", "db error"}};
    if (sqlite::changes(db) == 0) return {{"error", "not found"}};
    return {{"status", "deleted"}, {"id", id}};
  });
}

void SQLiteStore::runSetup(std::initializer_list<const char*> statements,
                           std::string_view failurePrefix) {
  withLock([&](sqlite3* db) {
    for (const char* sql : statements)
      if (auto error = sqlite::exec(db, sql)) Log::error(label_, std::string(failurePrefix) + *error);
  });
}

}  // namespace vexa
