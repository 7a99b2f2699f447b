#pragma once
// A thin RAII layer over SQLite's C interface: statements are prepared from
// their full text, bound by position and finalised when they go out of scope.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sqlite {

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// A connection that is closed when it goes out of scope.
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

class Statement {
 public:
  // Nothing when the connection is absent or the text does not prepare.
  static std::optional<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Texts and blobs are copied by the engine, so temporaries may be bound.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  // NULL when absent.
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bindInt32(int index, int32_t value);
  Statement& bindInt32(int index, std::optional<int32_t> value);
  Statement& bindInt64(int index, int64_t value);
  Statement& bindBlob(int index, const std::optional<std::string>& bytes);
  Statement& bindNull(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  bool stepRow() { return step() == SQLITE_ROW; }

  bool isNull(int column) const;
  int64_t int64(int column) const;
  int32_t int32(int column) const;
  // An absent value (NULL, or no text after an allocation failure) reads as "".
  std::string text(int column) const;
  std::optional<std::string> optionalText(int column) const;
  std::string blob(int column) const;

 private:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

// One-shot execution of a statement without parameters; the engine's error
// message ("unknown" when it gives none) on failure.
std::optional<std::string> exec(sqlite3* db, const char* sql);

int64_t lastInsertRowId(sqlite3* db);
int changes(sqlite3* db);

// Values bound as 32-bit columns are held to that range instead of wrapping.
int32_t clampToInt32(int64_t value);

}  // namespace vexa::sqlite
