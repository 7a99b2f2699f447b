#include <filesystem>
#include <mutex>

#include "base/concurrent_pool.h"
#include "base/log.h"
#include "platform/desktop_entries.h"
#include "tools/intent_catalogue.h"
#include "tools/intent_catalogue_schema.h"

namespace vexa {
namespace {

struct ActionRow {
  std::string appName, entryPath, intentId, title;
};

struct Walk {
  size_t entries = 0;
  int entriesWithActions = 0;
  std::vector<ActionRow> rows;
};

// Every action of an entry opens its application; none takes parameters.
Walk readActions(const std::vector<std::filesystem::path>& folders) {
  Walk walk;
  auto entries = platform::readDesktopEntries(folders);
  walk.entries = entries.size();
  for (const auto& entry : entries) {
    if (!entry.actions.empty()) ++walk.entriesWithActions;
    for (const auto& action : entry.actions) walk.rows.push_back({entry.name, entry.location, action.id, action.name});
  }
  return walk;
}

// The table is emptied and refilled in one transaction, so a search sees the
// old catalogue or the new one, never half of it. A row counts once its
// insertion has completed.
int writeRows(sqlite3* db, const std::vector<ActionRow>& rows) {
  sqlite::exec(db, "BEGIN IMMEDIATE");
  sqlite::exec(db, "DELETE FROM app_intents");
  IntentRunner::ensureScriptsTable(db);
  sqlite::exec(db, IntentRunner::kCreateAppIntents);
  int inserted = 0;
  for (const auto& row : rows) {
    auto insert = sqlite::Statement::prepare(
        db,
        "INSERT INTO app_intents (app_name, bundle_path, intent_id, title, opens_app, is_discoverable, "
        "has_parameters, parameter_names, fully_qualified_type) VALUES (?, ?, ?, ?, 1, 1, 0, NULL, NULL)");
    if (!insert) continue;
    insert->bind(1, row.appName).bind(2, row.entryPath).bind(3, row.intentId).bind(4, row.title);
    if (insert->step() == SQLITE_DONE) ++inserted;
  }
  if (sqlite::exec(db, "COMMIT")) {
    sqlite::exec(db, "ROLLBACK");
    return 0;
  }
  return inserted;
}

}  // namespace

std::vector<std::filesystem::path> IntentCatalogue::applicationFolders() const {
  if (options_.applicationRoots.empty()) return platform::applicationFolders();
  return options_.applicationRoots;
}

bool IntentCatalogue::waitForAutoRefresh() {
  std::unique_lock lock(autoRefreshLock_);
  autoRefreshEnded_.wait(lock, [this] { return !autoRefreshInFlight_; });
  return autoRefreshStarted_;
}

json IntentCatalogue::refreshCatalog() {
  std::lock_guard rebuild(rebuildMutex_);
  auto db = openDB();
  if (!db) return {{"error", "cannot open app_intents.db"}};
  Walk walk = readActions(applicationFolders());
  int inserted = writeRows(db.get(), walk.rows);
  db.reset();
  Log::info("intent", "Refreshed catalog: apps=" + std::to_string(walk.entries) + " metadata_files=" +
                          std::to_string(walk.entriesWithActions) + " intents=" + std::to_string(inserted) +
                          " errors=0");
  // The keys clients know: an application's entry is its bundle, and an
  // entry that declares actions its metadata.
  return {{"status", "refreshed"},
          {"total_intents", inserted},
          {"app_bundles_scanned", walk.entries},
          {"metadata_files_found", walk.entriesWithActions},
          {"enumeration_errors", 0}};
}

void IntentCatalogue::autoRefreshIfEmpty(sqlite3* db) {
  if (!options_.rebuildsWhenEmpty) return;
  auto count = sqlite::Statement::prepare(db, "SELECT COUNT(*) FROM app_intents");
  if (!count || !count->stepRow() || count->int32(0) != 0) return;
  {
    std::lock_guard lock(autoRefreshLock_);
    if (autoRefreshInFlight_) return;
    autoRefreshInFlight_ = true;
    autoRefreshStarted_ = true;
  }
  Log::info("intent", "app_intents empty on open \xE2\x80\x94 auto-refreshing catalog");
  // Nothing joins the pool thread: the catalogue's end waits for it. The
  // server's lives for the process, which may end during the rebuild: its one
  // transaction then leaves the table empty, to be rebuilt at the next open.
  base::postConcurrent(base::Priority::utility, [this] { runAutoRefresh(); });
}

void IntentCatalogue::runAutoRefresh() {
  (void)refreshCatalog();
  // Notified under the lock: the wait may return as soon as it sees the
  // flag, and the catalogue's end then destroys the condition.
  std::lock_guard lock(autoRefreshLock_);
  autoRefreshInFlight_ = false;
  autoRefreshEnded_.notify_all();
}

}  // namespace vexa
