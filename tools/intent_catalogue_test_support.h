#pragma once
// For tests of app_intents.db: statements run on the file through a
// connection of their own, as another process would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "stores/sqlite_db.h"

namespace vexa::IntentRunner {

inline void runSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  sqlite::Connection db(raw);
  ASSERT_EQ(sqlite::exec(db.get(), sql.c_str()), std::nullopt) << sql;
}

// The first column of the first row, or "<none>".
inline std::string scalar(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  sqlite3_open(file.c_str(), &raw);
  sqlite::Connection db(raw);
  auto select = sqlite::Statement::prepare(db.get(), sql);
  return select && select->stepRow() ? select->text(0) : "<none>";
}

inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace vexa::IntentRunner
