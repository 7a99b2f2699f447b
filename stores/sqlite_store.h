#pragma once
// The base of every store: one connection to one database file in the support
// folder, write-ahead logging, a 5 s busy time-out, and a recursive lock that
// serialises every use of the connection.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vexa {

class SQLiteStore {
 public:
  virtual ~SQLiteStore();
  SQLiteStore(const SQLiteStore&) = delete;
  SQLiteStore& operator=(const SQLiteStore&) = delete;

  // Runs body with the connection (null when the engine could not allocate
  // one) while holding the lock; an operation of the store may call another
  // from inside, on the same thread.
  template <class F>
  decltype(auto) withLock(F&& body) {
    std::lock_guard guard(lock_);
    return body(db_);
  }

  const std::string& label() const { return label_; }

 protected:
  SQLiteStore(const std::filesystem::path& path, std::string label);

  // The support folder, made when missing, with the file name appended.
  static std::filesystem::path databasePath(std::string_view fileName);

  // Runs a DELETE with the id bound to its one parameter: {"status": "deleted",
  // "id"}, {"error": "not found"} when no row went, {"error": "db error"}.
  json deleteRow(const char* sql, int64_t id);

  // Runs each statement once; a failure is logged and the next one still runs.
  void runSetup(std::initializer_list<const char*> statements,
                std::string_view failurePrefix = "SQL failed: ");

 private:
  std::recursive_mutex lock_;
  sqlite3* db_ = nullptr;  // used only under lock_ once the constructor has run
  const std::string label_;
};

}  // namespace vexa
