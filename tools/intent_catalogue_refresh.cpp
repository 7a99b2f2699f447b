#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/concurrent_pool.h"
#include "base/log.h"
#include "platform/desktop_entries.h"
#include "tools/intent_catalogue_schema.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

std::mutex rootsMutex;
// The application folders of desktop entries; none means the user's own.
std::vector<std::string> applicationRoots;  // guarded by rootsMutex

// One rebuild at a time, explicit or automatic, so two never interleave
// their deletions and insertions.
std::mutex rebuildMutex;

std::mutex autoRefreshLock;
std::condition_variable autoRefreshEnded;
bool autoRefreshInFlight = false;  // guarded by autoRefreshLock
bool autoRefreshEnabled = true;    // guarded by autoRefreshLock

struct ActionRow {
  std::string appName, entryPath, intentId, title;
};

struct Walk {
  size_t entries = 0;
  int entriesWithActions = 0;
  std::vector<ActionRow> rows;
};

// At the process's end: the rebuild's own log line is written too, before
// the log's state goes.
void endAutoRefreshAtExit() {
  waitForAutoRefresh();
  Log::flush();
}

std::vector<std::filesystem::path> folders() {
  std::lock_guard lock(rootsMutex);
  if (applicationRoots.empty()) return platform::applicationFolders();
  return {applicationRoots.begin(), applicationRoots.end()};
}

// Every action of an entry opens its application; none takes parameters.
Walk readActions() {
  Walk walk;
  auto entries = platform::readDesktopEntries(folders());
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
  ensureScriptsTable(db);
  sqlite::exec(db, kCreateAppIntents);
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

void setApplicationRootsForTesting(std::vector<std::string> roots) {
  std::lock_guard lock(rootsMutex);
  applicationRoots = std::move(roots);
}

void setAutoRefreshForTesting(bool enabled) {
  std::lock_guard lock(autoRefreshLock);
  autoRefreshEnabled = enabled;
}

void waitForAutoRefresh() {
  std::unique_lock lock(autoRefreshLock);
  autoRefreshEnded.wait(lock, [] { return !autoRefreshInFlight; });
}

json refreshCatalog() {
  std::lock_guard rebuild(rebuildMutex);
  auto db = openDB();
  if (!db) return {{"error", "cannot open app_intents.db"}};
  Walk walk = readActions();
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

void autoRefreshIfEmpty(sqlite3* db) {
  auto count = sqlite::Statement::prepare(db, "SELECT COUNT(*) FROM app_intents");
  if (!count || !count->stepRow() || count->int32(0) != 0) return;
  {
    std::lock_guard lock(autoRefreshLock);
    if (autoRefreshInFlight || !autoRefreshEnabled) return;
    autoRefreshInFlight = true;
  }
  Log::info("intent", "app_intents empty on open \xE2\x80\x94 auto-refreshing catalog");
  // Nothing joins the pool thread, while the rebuild reads this file's state,
  // the catalogue's path and the log: the process's end waits for it. Being
  // registered after all of those were made, the wait runs before any of
  // them is destroyed.
  static std::once_flag waitsAtExit;
  std::call_once(waitsAtExit, [] { std::atexit(endAutoRefreshAtExit); });
  base::postConcurrent(base::Priority::utility, runAutoRefresh);
}

void runAutoRefresh() {
  (void)refreshCatalog();
  // Notified under the lock: the wait at the process's end may return as
  // soon as it sees the flag, and the exit then destroys the condition.
  std::lock_guard lock(autoRefreshLock);
  autoRefreshInFlight = false;
  autoRefreshEnded.notify_all();
}

}  // namespace vexa::IntentRunner
