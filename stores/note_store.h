#pragma once
// Notes per target (a site's host or an application), kept in notes.db and
// handed back newest first.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "stores/sqlite_store.h"

namespace vexa {

class NoteStore : public SQLiteStore {
 public:
  static NoteStore& shared();
  NoteStore();

  json saveNote(const std::string& target, const std::string& note);
  json listNotes(const std::string& target, int64_t limit = 20);
  json deleteNote(int64_t id);
};

}  // namespace vexa
