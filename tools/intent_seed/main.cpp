// Writes the catalogue seed that ships with vexa: app_intents.db with both
// tables and no rows. No App Intents exist on Linux, and every template search
// joins app_intents, so the table must be there before any refresh.
//   vexa-intents-seed <output file>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "tools/intent_catalogue_schema.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexa-intents-seed <output file>\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::remove(argv[1], ec);
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(argv[1], &db) == SQLITE_OK;
  for (const char* sql : {vexa::IntentRunner::kCreateAppIntents, vexa::IntentRunner::kCreateIntentScripts})
    ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "vexa-intents-seed: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_close(db);
  return ok ? 0 : 1;
}
