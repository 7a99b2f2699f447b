/*
 * Stores notes in a single SQLite table and answers in JSON. Saving and listing prepare, bind and
 * step their statement inside withLock, so the connection is used by one caller at a time. A note
 * is redacted on its way in, which means listing returns the stored text as it is. A failed save
 * answers with an error object, a failed listing with an empty array.
 */
#include "stores/note_store.h"

#include <algorithm>

#include "base/log.h"
#include "base/secret_redactor.h"
#include "stores/sqlite_db.h"

namespace vexa {

NoteStore& NoteStore::shared() {
  // Never deleted, so the reference stays valid even while other static objects are being
  // destroyed at exit.
  static auto* store = new NoteStore;
  return *store;
}

NoteStore::NoteStore() : SQLiteStore(databasePath("notes.db"), "notestore") {
  runSetup({R"(CREATE TABLE IF NOT EXISTS notes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    target TEXT NOT NULL,
    note TEXT NOT NULL,
    created_at TEXT DEFAULT (datetime('now'))
))",
            "CREATE INDEX IF NOT EXISTS idx_notes_target ON notes(target)"});
}

json NoteStore::saveNote(const std::string& target, const std::string& note) {
  return withLock([&](sqlite3* db) -> json {
    auto insert = sqlite::Statement::prepare(db, "INSERT INTO notes (target, note) VALUES (?, ?)");
    if (!insert) return {{"error", "db error"}};
    // Notes come back to agents and sit on disk: no recognised secret is kept.
    insert->bind(1, target).bind(2, SecretRedactor::redact(note));
    if (insert->step() != SQLITE_DONE) return {{"error", "insert failed"}};
    // Read under the same lock as the insert, so another save through this store cannot change the
    // last id in between.
    const int64_t id = sqlite::lastInsertRowId(db);
    Log::info(label(), "Saved note " + std::to_string(id) + " for " + target);
    return {{"status", "saved"}, {"id", id}, {"target", target}};
  });
}

json NoteStore::listNotes(const std::string& target, int64_t limit) {
  return withLock([&](sqlite3* db) {
    json notes = json::array();
    auto query = sqlite::Statement::prepare(
        db, "SELECT id, target, note, created_at FROM notes WHERE target = ? ORDER BY created_at DESC LIMIT ?");
    if (!query) return notes;
    // A negative limit would mean "no limit" to the engine.
    query->bind(1, target).bindInt32(2, sqlite::clampToInt32(std::max<int64_t>(limit, 0)));
    while (query->stepRow()) {
      json note = {{"id", query->int64(0)}, {"target", query->text(1)}, {"note", query->text(2)}};
      // The column may be null, in which case the key is left out.
      if (auto created = query->optionalText(3)) note["created_at"] = *created;
      notes.push_back(std::move(note));
    }
    return notes;
  });
}

json NoteStore::deleteNote(int64_t id) {
  return deleteRow("DELETE FROM notes WHERE id = ?", id);
}

}  // namespace vexa
