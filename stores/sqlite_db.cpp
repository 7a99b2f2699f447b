/*
 * Statements go through a fixed life here: prepare compiles the text into a handle that the
 * Statement owns, the bind calls fill in parameters and return the statement so that they chain,
 * step runs it, and the column readers copy values out of the current row. Parameters count from 1
 * and columns from 0, as in SQLite itself. exec, lastInsertRowId and changes work on the
 * connection instead and accept a null one.
 */
#include "stores/sqlite_db.h"

#include <algorithm>
#include <limits>

namespace vexa::sqlite {

std::optional<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  if (!db) return std::nullopt;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  // Empty text or a lone comment gives SQLITE_OK but no statement, so the handle is tested as well
  // as the code.
  if (rc != SQLITE_OK || !stmt) {
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  return Statement(stmt);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is released first; the source is then left with null, which its
    // destructor can finalise without effect.
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Statement& Statement::bindInt32(int index, int32_t value) {
  sqlite3_bind_int(stmt_, index, value);
  return *this;
}

Statement& Statement::bindInt32(int index, std::optional<int32_t> value) {
  return value ? bindInt32(index, *value) : bindNull(index);
}

Statement& Statement::bindInt64(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bindBlob(int index, const std::optional<std::string>& bytes) {
  if (!bytes) return bindNull(index);
  sqlite3_bind_blob64(stmt_, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

int Statement::step() { return sqlite3_step(stmt_); }

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

int32_t Statement::int32(int column) const { return sqlite3_column_int(stmt_, column); }

std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  // The length is asked for after the text, because the conversion to UTF-8 can change it; with
  // it, text holding zero bytes stays whole.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optionalText(int column) const {
  // NULL has to be told apart before text() runs, which would turn it into an empty string.
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::string Statement::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a zero-length blob, so that and NULL both read as "".
  if (!p || n <= 0) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = db ? sqlite3_exec(db, sql, nullptr, nullptr, &message) : SQLITE_MISUSE;
  if (rc == SQLITE_OK) return std::nullopt;
  std::string error = message ? message : "unknown";
  // The message is SQLite's own allocation, copied above before it is freed.
  sqlite3_free(message);
  return error;
}

int64_t lastInsertRowId(sqlite3* db) { return db ? sqlite3_last_insert_rowid(db) : 0; }

// The count belongs to the connection, so it has to be read before another statement changes rows
// there.
int changes(sqlite3* db) { return db ? sqlite3_changes(db) : 0; }

// 3000000000 becomes 2147483647, where a plain cast would wrap to -1294967296.
int32_t clampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace vexa::sqlite
