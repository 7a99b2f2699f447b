/*
 * Rebuilds the table of application actions from metadata files inside installed bundles. A
 * rebuild copies the roots, collects bundles, walks each one into rows held in memory, and only
 * then replaces the table in a transaction. It runs on request or on a pool thread when the table
 * is found empty. Three mutexes divide the shared state: one for the roots, one for the automatic
 * rebuild's flags, and one held for a whole rebuild.
 */
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/concurrent_pool.h"
#include "base/file_util.h"
#include "base/log.h"
#include "tools/intent_catalog_schema.h"
#include "tools/intent_runner.h"
#include "tools/property_list.h"

namespace vexa::IntentRunner {
namespace {

namespace fs = std::filesystem;

// Compared with the end of the full path, so the file's name alone is not enough; its parent
// folder must match too.
constexpr std::string_view kMetadataSuffix = "Metadata.appintents/extract.actionsdata";

std::mutex rootsMutex;
std::vector<std::string> applicationRoots{"/Applications", "/System/Applications"};  // guarded by rootsMutex

// One rebuild at a time, explicit or automatic, so two never interleave
// their deletions and insertions.
std::mutex rebuildMutex;

std::mutex autoRefreshLock;
std::condition_variable autoRefreshEnded;
bool autoRefreshInFlight = false;  // guarded by autoRefreshLock
bool autoRefreshEnabled = true;    // guarded by autoRefreshLock

struct ActionRow {
  std::string appName, bundlePath, intentId, title;
  bool opensApp = false, hasParameters = false;
  std::optional<std::string> parameterNames, fullyQualifiedType;
};

// Gathers the results and counters of one rebuild. It is local to that rebuild, so filling it
// needs no lock.
struct Walk {
  std::vector<fs::path> bundles;
  int metadataFiles = 0;
  int enumerationErrors = 0;
  std::vector<ActionRow> rows;
};

// At the process's end: the rebuild's own log line is written too, before
// the log's state goes.
void endAutoRefreshAtExit() {
  waitForAutoRefresh();
  Log::flush();
}

// Goes by the name alone and minds case: "X.app" passes, "X.APP" does not, and nothing checks that
// it is a folder.
bool isBundle(const fs::path& path) { return path.extension() == ".app"; }

// Bundles directly in a root, or one folder down.
void findBundles(const fs::path& root, std::vector<fs::path>& bundles) {
  std::error_code ec;
  fs::directory_iterator entries(root, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    if (isBundle(entry.path())) {
      bundles.push_back(entry.path());
      // A bundle is not searched for further bundles, so one nested directly inside another is not
      // listed separately.
      continue;
    }
    std::error_code statError;
    if (!entry.is_directory(statError)) continue;
    fs::directory_iterator inner(entry.path(), statError);
    if (statError) continue;
    for (const auto& child : inner)
      if (isBundle(child.path())) bundles.push_back(child.path());
  }
}

// The result points into the given value and must not outlive it. A missing key and a value of
// another type both give null.
const json* objectAt(const json& value, const char* key) {
  auto found = value.find(key);
  return found != value.end() && found->is_object() ? &*found : nullptr;
}

ActionRow rowFor(const fs::path& bundle, const std::string& identifier, const json& action) {
  // The identifier fills the title as well, so an action without a readable title key still has
  // one.
  ActionRow row{bundle.stem().string(), bundle.string(), identifier, identifier};
  if (const json* title = objectAt(action, "title"))
    if (auto key = title->find("key"); key != title->end() && key->is_string()) row.title = key->get<std::string>();
  if (auto opens = action.find("openAppWhenRun"); opens != action.end() && opens->is_boolean())
    row.opensApp = opens->get<bool>();
  auto parameters = action.find("parameters");
  // One parameter that is not an object discards the whole list: the row then says it has no
  // parameters and carries no names.
  if (parameters != action.end() && parameters->is_array() &&
      std::all_of(parameters->begin(), parameters->end(), [](const json& p) { return p.is_object(); })) {
    // Set from the list's size, not from the names, so parameters without a usable name still
    // count. Two named "a" and "b" give "a,b" below.
    row.hasParameters = !parameters->empty();
    std::string names;
    for (const auto& parameter : *parameters)
      if (auto name = parameter.find("name"); name != parameter.end() && name->is_string())
        names += (names.empty() ? "" : ",") + name->get<std::string>();
    if (!names.empty()) row.parameterNames = names;
  }
  if (auto type = action.find("fullyQualifiedTypeName"); type != action.end() && type->is_string())
    row.fullyQualifiedType = type->get<std::string>();
  return row;
}

void readMetadata(const fs::path& bundle, const fs::path& file, Walk& walk) {
  // Counted before reading, so files that cannot be read or parsed are in the total too.
  ++walk.metadataFiles;
  auto bytes = base::readFile(file);
  if (!bytes) return;
  auto data = parseActionsData(*bytes);
  if (!data) return;
  const json* actions = objectAt(*data, "actions");
  // The file is taken whole or not at all: a single action that is not an object keeps its
  // siblings out as well.
  if (!actions || !std::all_of(actions->begin(), actions->end(), [](const json& a) { return a.is_object(); })) return;
  for (const auto& [identifier, action] : actions->items()) walk.rows.push_back(rowFor(bundle, identifier, action));
}

// The whole tree of a bundle, links not followed; each folder that cannot be
// listed counts as one enumeration error.
void walkBundle(const fs::path& bundle, Walk& walk) {
  // An explicit stack replaces recursion, so deep trees do not use up the thread's call stack.
  std::vector<fs::path> folders{bundle};
  while (!folders.empty()) {
    fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) {
      ++walk.enumerationErrors;
      continue;
    }
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
      if (ec) {
        ++walk.enumerationErrors;
        break;
      }
      const fs::directory_entry& entry = *entries;
      std::error_code typeError;
      // Must come before the folder test, which follows links: a linked folder would otherwise be
      // walked, and a link to a parent would never end. A linked metadata file is still read,
      // under this bundle's name.
      if (entry.is_symlink(typeError)) {
        if (entry.path().string().ends_with(kMetadataSuffix)) readMetadata(bundle, entry.path(), walk);
        continue;
      }
      if (entry.is_directory(typeError))
        folders.push_back(entry.path());
      else if (entry.path().string().ends_with(kMetadataSuffix))
        readMetadata(bundle, entry.path(), walk);
    }
  }
}

// The table is emptied and refilled in one transaction, so a search sees the
// old catalogue or the new one, never half of it. A row counts once its
// insertion has completed.
int writeRows(sqlite3* db, const std::vector<ActionRow>& rows) {
  // Takes SQLite's write lock at the start rather than at the first change, so no other connection
  // can write between the deletion and the insertions.
  sqlite::exec(db, "BEGIN IMMEDIATE");
  sqlite::exec(db, "DELETE FROM app_intents");
  ensureScriptsTable(db);
  sqlite::exec(db, kCreateAppIntents);
  int inserted = 0;
  for (const auto& row : rows) {
    auto insert = sqlite::Statement::prepare(
        db,
        "INSERT INTO app_intents (app_name, bundle_path, intent_id, title, opens_app, is_discoverable, "
        "has_parameters, parameter_names, fully_qualified_type) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?)");
    // A row that cannot be prepared or inserted is left out while the others go on, so the result
    // may be smaller than the number of rows.
    if (!insert) continue;
    insert->bind(1, row.appName).bind(2, row.bundlePath).bind(3, row.intentId).bind(4, row.title);
    insert->bindInt32(5, row.opensApp ? 1 : 0).bindInt32(6, row.hasParameters ? 1 : 0);
    insert->bind(7, row.parameterNames).bind(8, row.fullyQualifiedType);
    if (insert->step() == SQLITE_DONE) ++inserted;
  }
  // A nonzero result means the commit failed. Rolling back restores the earlier rows, and 0 is
  // returned because none of the new ones were kept.
  if (sqlite::exec(db, "COMMIT")) {
    sqlite::exec(db, "ROLLBACK");
    return 0;
  }
  return inserted;
}

}  // namespace

void setApplicationRootsForTesting(std::vector<std::string> roots) {
  std::lock_guard lock(rootsMutex);
  // A rebuild already past its copy of the roots keeps the old ones; the next rebuild sees these.
  applicationRoots = std::move(roots);
}

void setAutoRefreshForTesting(bool enabled) {
  std::lock_guard lock(autoRefreshLock);
  // Stops later automatic starts only; a rebuild in flight runs on, and explicit ones ignore the
  // flag.
  autoRefreshEnabled = enabled;
}

void waitForAutoRefresh() {
  std::unique_lock lock(autoRefreshLock);
  autoRefreshEnded.wait(lock, [] { return !autoRefreshInFlight; });
}

std::optional<json> parseActionsData(const std::string& bytes) {
  // JSON is tried first, then a property list. Either way the top level must be an object, so a
  // valid JSON array is still refused.
  if (auto parsed = base::parseJson(bytes); parsed && parsed->is_object()) return parsed;
  if (auto parsed = tools::jsonFromPropertyList(bytes); parsed && parsed->is_object()) return parsed;
  return std::nullopt;
}

json refreshCatalog() {
  std::lock_guard rebuild(rebuildMutex);
  auto db = openDB();
  if (!db) return {{"error", "cannot open app_intents.db"}};
  std::vector<std::string> roots;
  {
    // Held just for the copy, so setting the roots does not wait for the slow walk over the disk.
    std::lock_guard lock(rootsMutex);
    roots = applicationRoots;
  }
  Walk walk;
  for (const auto& root : roots) findBundles(root, walk.bundles);
  for (const auto& bundle : walk.bundles) walkBundle(bundle, walk);
  // All reading of bundles is over by now, so the write transaction lasts only as long as the
  // insertions.
  int inserted = writeRows(db.get(), walk.rows);
  db.reset();
  Log::info("intent", "Refreshed catalog: apps=" + std::to_string(walk.bundles.size()) +
                          " metadata_files=" + std::to_string(walk.metadataFiles) + " intents=" +
                          std::to_string(inserted) + " errors=" + std::to_string(walk.enumerationErrors));
  return {{"status", "refreshed"},
          {"total_intents", inserted},
          {"app_bundles_scanned", walk.bundles.size()},
          {"metadata_files_found", walk.metadataFiles},
          {"enumeration_errors", walk.enumerationErrors}};
}

void autoRefreshIfEmpty(sqlite3* db) {
  auto count = sqlite::Statement::prepare(db, "SELECT COUNT(*) FROM app_intents");
  // A failed query also returns here, so only a count that was read and is zero starts a rebuild.
  if (!count || !count->stepRow() || count->int32(0) != 0) return;
  {
    std::lock_guard lock(autoRefreshLock);
    // Test and set share one lock, so two threads that find the table empty cannot both start a
    // rebuild. The flag is raised before the work is posted, so a wait begun in between does not
    // return early.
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
  {
    // Cleared even when the rebuild reported an error, or waiters would block for good. If the
    // table is still empty, a later check can start another rebuild.
    std::lock_guard lock(autoRefreshLock);
    autoRefreshInFlight = false;
  }
  autoRefreshEnded.notify_all();
}

}  // namespace vexa::IntentRunner
