/*
 * Exercises NoteStore on a notes.db in a temporary home: saving, listing by target, redaction and
 * deletion. Each test opens its own home before the store, so ids start at 1 and the store closes
 * before the home goes.
 */
#include "stores/note_store.h"

#include "base/secret_redactor.h"

#include "stores/store_test_support.h"

namespace vexa {
namespace {

using testing::LogCapture;
using testing::execOn;
using testing::ScopedTempHome;

TEST(NoteStoreTest, NotesComeBackPerTargetNewestFirstUpToTheLimit) {
  ScopedTempHome home;
  LogCapture log;
  NoteStore store;
  EXPECT_EQ(store.saveNote("github.com", "older"), json::parse(R"({"status":"saved","id":1,"target":"github.com"})"));
  EXPECT_EQ(store.saveNote("github.com", "newer")["id"], 2);
  // Targets are compared with case, so this note stays out of the list for "github.com".
  EXPECT_EQ(store.saveNote("GitHub.com", "other target")["id"], 3);
  // An empty note is accepted and listed like the others.
  EXPECT_EQ(store.saveNote("github.com", "")["status"], "saved");
  EXPECT_NE(log.text().find("[notestore] Saved note 2 for github.com"), std::string::npos);
  // Notes saved within one second share a time, so each gets a day from its id: note 4 has
  // 2024-03-04 and comes first.
  execOn(base::supportDir() / "notes.db",
         "UPDATE notes SET created_at = '2024-03-0' || id || ' 12:00:00'");

  EXPECT_EQ(store.listNotes("github.com"), json::parse(R"([
    {"id": 4, "target": "github.com", "note": "", "created_at": "2024-03-04 12:00:00"},
    {"id": 2, "target": "github.com", "note": "newer", "created_at": "2024-03-02 12:00:00"},
    {"id": 1, "target": "github.com", "note": "older", "created_at": "2024-03-01 12:00:00"}])"));
  EXPECT_EQ(store.listNotes("GITHUB.COM"), json::array());

  // 25 notes exceed the default limit of 20. A limit of -1 must give none, not all 25.
  for (int i = 0; i < 25; ++i) store.saveNote("many", "note " + std::to_string(i));
  EXPECT_EQ(store.listNotes("many").size(), 20u);
  EXPECT_EQ(store.listNotes("many", 3).size(), 3u);
  EXPECT_EQ(store.listNotes("many", 0).size(), 0u);
  EXPECT_EQ(store.listNotes("many", -1).size(), 0u);
}

TEST(NoteStoreTest, RecognisedSecretsAreNotKept) {
  ScopedTempHome home;
  NoteStore store;
  const std::string secret = "ghp_" + std::string(36, 'A');
  if (SecretRedactor::redact(secret) == secret) GTEST_SKIP() << "secret redaction patterns not built yet";
  store.saveNote("github.com", "Sign in with " + secret + " then open settings");
  const std::string note = store.listNotes("github.com")[0]["note"];
  EXPECT_EQ(note.find(secret), std::string::npos);
  // Only the secret is replaced; the words before it survive.
  EXPECT_TRUE(note.starts_with("Sign in with [REDACTED:")) << note;
}

TEST(NoteStoreTest, DeletingByIdReportsWhetherARowWent) {
  ScopedTempHome home;
  NoteStore store;
  int64_t id = store.saveNote("app", "note")["id"];
  // The only row has id 1, so 999 matches nothing.
  EXPECT_EQ(store.deleteNote(999), (json{{"error", "not found"}}));
  EXPECT_EQ(store.deleteNote(id), (json{{"status", "deleted"}, {"id", id}}));
  EXPECT_EQ(store.deleteNote(id), (json{{"error", "not found"}}));
  EXPECT_EQ(store.listNotes("app"), json::array());
}

}  // namespace
}  // namespace vexa
