#include "stores/sqlite_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "base/paths.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "stores/flow_recorder.h"
#include "stores/flow_store.h"
#include "stores/note_store.h"
#include "stores/research_store.h"
#include "stores/store_test_support.h"
#include "stores/tab_store.h"

namespace vexa {
namespace {

using testing::LogCapture;
using testing::ScopedTempHome;

// Keeps the nine permission bits and drops the file type. A failed stat fails the expectation but
// does not stop the test.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(SQLiteStoreTest, FirstUseMakesTheSupportFolderAndPrivateFiles) {
  ScopedTempHome home;
  const auto folder = home.path() / ".local/share/Vexa";
  // The parent is missing as well, so first use has to build more than the last folder of the
  // path.
  ASSERT_FALSE(std::filesystem::exists(folder.parent_path()));
  ::umask(022);

  // Under a umask of 022 an ordinary new file would be 0644 and a folder 0755, so the 0600 and
  // 0700 expected below can only come from modes set explicitly.
  NoteStore notes;
  FlowStore flows;
  FlowRecorder recorder{flows};
  TabStore tabs;
  EmbeddingEngine unloaded;
  ResearchStore research{unloaded};
  // The store stays open until the modes are read, since SQLite normally deletes the -wal and -shm
  // files when the last connection closes.
  notes.saveNote("example.com", "written so the log files exist");

  for (const char* name : {"notes.db", "flows.db", "tabs.db", "research.db", "notes.db-wal", "notes.db-shm"})
    EXPECT_EQ(modeOf(folder / name), 0600u) << name;
  EXPECT_EQ(modeOf(folder), 0700u);
  // The busy time-out is a setting of one connection, so it is asked for on the store's own; a
  // second connection would report its own value.
  notes.withLock([](sqlite3* db) {
    EXPECT_EQ(testing::queryText(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(testing::queryText(db, "PRAGMA busy_timeout"), "5000");
  });
}

TEST(SQLiteStoreTest, ALinkPlantedAtADatabaseIsRefusedNotFollowed) {
  ScopedTempHome home;
  LogCapture log;
  const auto folder = base::supportDir();
  const auto target = home.path() / "elsewhere.db";
  // The link dangles: its target does not exist, so an open that followed it with
  // SQLITE_OPEN_CREATE would make the file, which the exists check below would notice.
  std::filesystem::create_symlink(target, folder / "research.db");

  EmbeddingEngine unloaded;
  ResearchStore research{unloaded};
  EXPECT_EQ(research.save("q", "c", "s", ""), (json{{"error", "db error"}}));
  EXPECT_FALSE(std::filesystem::exists(target)) << "the database was created through the link";
  EXPECT_TRUE(log.contains("Failed to open database at " + (folder / "research.db").string())) << log.text();
}

TEST(SQLiteStoreTest, AnUnopenableDatabaseIsLoggedOnceAndEveryOperationFails) {
  ScopedTempHome home;
  LogCapture log;
  // A file where the support folder belongs makes every database path invalid.
  const auto folder = home.path() / ".local/share/Vexa";
  std::filesystem::create_directories(folder.parent_path());
  std::ofstream(folder) << "not a folder";

  NoteStore notes;
  FlowStore flows;
  FlowRecorder recorder{flows};
  TabStore tabs;
  EmbeddingEngine unloaded;
  ResearchStore research{unloaded};

  EXPECT_EQ(notes.saveNote("t", "n"), (json{{"error", "db error"}}));
  EXPECT_EQ(notes.listNotes("t"), json::array());
  EXPECT_EQ(notes.deleteNote(1), (json{{"error", "db error"}}));

  // beginRecording returns nothing that is checked here, so its failure shows in isRecording. The
  // step after it has to be dropped, and endRecording has to answer as if no recording had begun.
  recorder.beginRecording("App");
  EXPECT_FALSE(recorder.isRecording());
  recorder.recordStep("click", {{"x", 1}});
  EXPECT_EQ(recorder.endRecording("name"), (json{{"error", "not recording"}}));
  EXPECT_EQ(flows.getFlow("name"), (json{{"error", "db error"}}));
  EXPECT_EQ(flows.deleteFlow("name"), (json{{"error", "db error"}}));
  EXPECT_EQ(flows.listFlows(), json::array());
  EXPECT_EQ(flows.searchFlows("x"), json::array());

  tabs.claim("T", 9222, "https://a.com", "https://a.com/", "A");
  EXPECT_FALSE(tabs.findFree(9222, "https://a.com"));
  EXPECT_FALSE(tabs.findBlank(9222));
  EXPECT_TRUE(tabs.listTabs(9222).empty());
  EXPECT_TRUE(tabs.targetIds(9222).empty());

  EXPECT_EQ(research.save("q", "c", "s", ""), (json{{"error", "db error"}}));
  // Searching answers with an empty result where save, list and deleteEntry answer with an error.
  EXPECT_EQ(research.search("q", 5), (json{{"results", json::array()}, {"count", 0}, {"method", "text"}}));
  EXPECT_EQ(research.list(5), (json{{"error", "db error"}}));
  EXPECT_EQ(research.deleteEntry(1), (json{{"error", "db error"}}));

  const std::string text = log.text();
  const std::string expected = "[ERROR][notestore] Failed to open database at " + (folder / "notes.db").string();
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // The first and the last occurrence coincide only when the message appears once, so the failed
  // operations above must not have logged it again.
  EXPECT_EQ(text.find(expected), text.rfind(expected));
}

TEST(SQLiteStoreTest, AnOperationMayCallAnotherOfTheSameStoreWhileHoldingTheLock) {
  ScopedTempHome home;
  NoteStore notes;
  // Both calls take the lock again on the thread that already holds it, which works because it is
  // recursive; a plain mutex would block here.
  json listed = notes.withLock([&](sqlite3*) {
    notes.saveNote("site", "nested save");
    return notes.listNotes("site");
  });
  ASSERT_EQ(listed.size(), 1u);
}

TEST(SQLiteStoreTest, ThreadsShareOneStoreOneAtATimeWhileTwoStoresRunTogether) {
  ScopedTempHome home;
  NoteStore notes;
  FlowStore flows;
  FlowRecorder recorder{flows};
  recorder.beginRecording("App");

  // A thread holding the note store's lock does not hold up the flow store.
  std::atomic<bool> insideNotes{false}, release{false};
  std::thread holder([&] {
    notes.withLock([&](sqlite3*) {
      insideNotes = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!insideNotes) std::this_thread::yield();
  // The holder has reported that it is inside and leaves only after release is set below, so this
  // step certainly runs while the note store is locked. If it needed that lock, the test would
  // hang here instead of failing.
  recorder.recordStep("type_text", {{"text", "while notes are busy"}});
  EXPECT_TRUE(recorder.isRecording());
  release = true;
  holder.join();

  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        notes.saveNote("shared", std::to_string(t) + ":" + std::to_string(i));
        recorder.recordStep("step", {{"thread", t}, {"i", i}});
      }
    });
  for (auto& w : writers) w.join();

  // 8 threads with 25 notes each make 200; the limit of 1000 lies well above that, so surplus rows
  // would show as well as lost ones.
  EXPECT_EQ(notes.listNotes("shared", 1000).size(), size_t(kThreads * kEach));
  json ended = recorder.endRecording("concurrent");
  // The 200 steps of the threads and the one recorded while the notes were locked make 201.
  ASSERT_EQ(ended["step_count"], kThreads * kEach + 1);
  // Step numbers have to run from 1 to 201 in list order, without gaps or repeats; which thread's
  // step gets which number is left open.
  for (int i = 0; i < kThreads * kEach + 1; ++i) EXPECT_EQ(ended["steps"][i]["step"], i + 1);
}

TEST(SQLiteStoreTest, EveryCommittedRowSurvivesAWriterKilledMidWrite) {
  ScopedTempHome home;
  auto child = base::Subprocess::start({vexa::testing::binDir() + "/stores_crash_writer"});
  ASSERT_TRUE(child.ok()) << child.error();

  // Each line is printed after its insert committed.
  std::map<int64_t, long> committed;
  std::string pending;
  char buffer[4096];
  // Returns false at the end of the output or on an error. A read may stop in the middle of a
  // line, so the rest waits in pending for its newline: "12 3\n13" records row 12 and keeps "13".
  // A line cut short by the kill is therefore not counted as committed.
  auto readLines = [&] {
    ssize_t n = ::read(child->stdoutFd(), buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
      long long id = 0;
      long seq = 0;
      std::sscanf(pending.c_str(), "%lld %ld", &id, &seq);
      committed[id] = seq;
    }
    return true;
  };
  // This process writes beside the child; the busy time-out lets both through.
  NoteStore beside;
  for (int n = 0; committed.size() < 300 && readLines(); ++n)
    ASSERT_EQ(beside.saveNote("beside", std::to_string(n))["status"], "saved");
  // One read can bring many lines, so the count may pass 300; fewer means that the child's output
  // ended early.
  ASSERT_GE(committed.size(), 300u);
  ::kill(child->pid(), SIGKILL);
  // Lines still in the pipe also stand for committed rows, so they are collected before the
  // comparison.
  while (readLines()) {}
  child->waitFor(std::chrono::seconds(5));

  NoteStore reopened;
  json rows = reopened.listNotes("crash", 1 << 30);
  std::map<int64_t, std::string> stored;
  for (const json& row : rows) stored[row["id"].get<int64_t>()] = row["note"].get<std::string>();
  // The check goes one way only: the child may have committed a row and been killed before
  // printing its line, so extra stored rows are accepted.
  for (const auto& [id, seq] : committed) {
    ASSERT_TRUE(stored.count(id)) << "committed row " << id << " lost";
    EXPECT_EQ(stored[id], std::to_string(seq) + " " + std::string(4096, 'x'));
  }
  EXPECT_TRUE(reopened.saveNote("crash", "after the crash").contains("id"));
  reopened.withLock([](sqlite3* db) { EXPECT_EQ(testing::queryText(db, "PRAGMA integrity_check"), "ok"); });
}

}  // namespace
}  // namespace vexa
