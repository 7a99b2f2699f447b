#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "tools/intent_catalogue.h"
#include "tools/intent_catalogue_schema.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

bool missingOrEmpty(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0 || st.st_size == 0;
}

// The seed is written 0600 like every database of the support folder, and by
// rename, so nothing planted at the path is written through.
void copySeed(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::path resources = base::bundleResourcesDir();
  if (resources.empty()) return;
  fs::path seed = resources / "app_intents.db";
  if (!fs::exists(seed, ec)) return;
  auto bytes = base::readFile(seed);
  if (!bytes) {
    Log::error("intent", "Seed copy failed: cannot read " + seed.string());
    return;
  }
  if (auto written = base::writeFileAtomically(path, *bytes, 0600); !written) {
    Log::error("intent", "Seed copy failed: " + written.error());
    return;
  }
  Log::info("intent", "Seeded app_intents.db from " + seed.string());
}

}  // namespace

IntentCatalogue::IntentCatalogue(Options options) : options_(std::move(options)) {}

IntentCatalogue::~IntentCatalogue() { waitForAutoRefresh(); }

std::string IntentCatalogue::dbPath() {
  std::lock_guard lock(pathMutex_);
  if (path_) return *path_;
  fs::path path = options_.folder / "app_intents.db";
  if (missingOrEmpty(path)) copySeed(path);
  path_ = path.string();
  return *path_;
}

sqlite::Connection IntentCatalogue::openDB() {
  std::string path = dbPath();
  base::createPrivateFile(path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  sqlite::Connection db(raw);
  if (rc != SQLITE_OK) {
    Log::error("intent", "Cannot open " + path);
    return nullptr;
  }
  // Connections of concurrent tool calls wait for each other's writes
  // instead of failing at once.
  sqlite3_busy_timeout(db.get(), 5000);
  IntentRunner::ensureScriptsTable(db.get());
  autoRefreshIfEmpty(db.get());
  return db;
}

}  // namespace vexa

namespace vexa::IntentRunner {

void ensureScriptsTable(sqlite3* db) {
  sqlite::exec(db, kCreateIntentScripts);
  sqlite::exec(db, "ALTER TABLE intent_scripts ADD COLUMN embedding BLOB");
  // Every row written before templates had a language is AppleScript.
  sqlite::exec(db, "ALTER TABLE intent_scripts ADD COLUMN language TEXT NOT NULL DEFAULT 'applescript'");
  seedBuiltinTemplates(db);
}

std::string humanizeIntentId(std::string_view intentId) {
  std::string_view stem = intentId;
  for (std::string_view suffix : {"LinkAction", "Action", "Intent"}) {
    if (stem.ends_with(suffix)) {
      stem.remove_suffix(suffix.size());
      break;
    }
  }
  // A word starts at a capital after a small letter, and at the last capital
  // of a run that a small letter follows: "OpenURL" is "Open URL", and
  // "URLScheme" is "URL Scheme".
  auto upper = [&](size_t i) { return i < stem.size() && stem[i] >= 'A' && stem[i] <= 'Z'; };
  auto lower = [&](size_t i) { return i < stem.size() && stem[i] >= 'a' && stem[i] <= 'z'; };
  std::string title;
  for (size_t i = 0; i < stem.size(); ++i) {
    if (i > 0 && upper(i) && (!upper(i - 1) || lower(i + 1))) title += ' ';
    title += stem[i];
  }
  return std::string(base::trimmed(title, base::kBlanks));
}

}  // namespace vexa::IntentRunner
