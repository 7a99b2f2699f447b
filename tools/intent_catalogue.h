#pragma once
// The catalogue of commands behind "quick_commands": the actions that
// installed applications' desktop entries declare, and command templates,
// kept in app_intents.db. Every operation opens a connection of its own and
// closes it before it returns, so tool threads share nothing but SQLite's
// file locking. app/ makes the server's one over the support folder; tests
// and benchmarks make theirs over folders of their own.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "stores/sqlite_db.h"
#include "tools/intent_runner.h"

namespace vexa {

class EmbeddingEngine;

class IntentCatalogue {
 public:
  struct Options {
    // The folder of app_intents.db: the support folder.
    std::filesystem::path folder;
    // The application folders whose desktop entries a rebuild reads; none
    // means the user's own.
    std::vector<std::filesystem::path> applicationRoots = {};
    // Opening an empty catalogue starts one rebuild in the background. Tests
    // that fill the catalogue by hand keep it away.
    bool rebuildsWhenEmpty = true;
  };

  explicit IntentCatalogue(Options options);
  // Waits for the automatic rebuild it started.
  ~IntentCatalogue();
  IntentCatalogue(const IntentCatalogue&) = delete;
  IntentCatalogue& operator=(const IntentCatalogue&) = delete;

  // app_intents.db in the folder. The first use copies the seed that ships
  // with the program when the file is missing or empty.
  std::string dbPath();
  // A fresh connection with the schema step done, or none (logged).
  sqlite::Connection openDB();

  json saveScript(const std::string& app, const std::string& command, const std::string& scriptTemplate,
                  IntentRunner::TemplateLanguage language);
  json deleteScript(const std::string& app, const std::string& command);
  json listScripts(const std::optional<std::string>& app);

  // {"matches", "commands": [CommandMatch]} or {"matches": 0, "message"}.
  json search(const std::string& query, const std::optional<std::string>& app);
  // The `limit` runnable commands whose stored vectors lie closest to the
  // query's, best first, each with its "score"; the text search answers while
  // the query has no vector (the engine not ready).
  json semanticSearch(EmbeddingEngine& engine, const std::string& query, const std::optional<std::string>& app,
                      size_t limit);
  json listCommands(const std::optional<std::string>& app);
  // {"apps": [{"app", "command_count", "executable"}], "total_apps"}.
  json listApps();

  // Runs a command: its template as a child process, else the application's
  // desktop action; "unavailable" for an application not installed.
  json run(const std::string& app, const std::string& command, const json& params);

  // Rebuilds app_intents from the actions of the desktop entries in the
  // application folders.
  json refreshCatalog();
  // Returns once no automatic rebuild runs; answers whether this catalogue
  // ever started one.
  bool waitForAutoRefresh();

  // Embeds the commands that have no embedding yet: catalogue rows as
  // "<app>: <title>", script-only templates as "<app>: <humanized id>".
  // Does nothing until the engine is ready.
  void backfillEmbeddings(EmbeddingEngine& engine);

 private:
  std::vector<std::filesystem::path> applicationFolders() const;
  // Starts one background rebuild when the catalogue is empty; never waits.
  void autoRefreshIfEmpty(sqlite3* db);
  void runAutoRefresh();

  const Options options_;

  std::mutex pathMutex_;
  std::optional<std::string> path_;  // guarded by pathMutex_

  // One rebuild at a time, explicit or automatic, so two never interleave
  // their deletions and insertions.
  std::mutex rebuildMutex_;

  std::mutex autoRefreshLock_;
  std::condition_variable autoRefreshEnded_;
  bool autoRefreshInFlight_ = false;  // guarded by autoRefreshLock_
  bool autoRefreshStarted_ = false;   // guarded by autoRefreshLock_
};

}  // namespace vexa
