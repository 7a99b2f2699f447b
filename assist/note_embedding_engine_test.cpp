/*
 * Checks the text, site and date helpers with tables of inputs, then the whole note flow against a
 * NoteStore in a temporary home. FakeEmbedder stands in for the model: a test gives a text its
 * vector beforehand, and a text without one cannot be embedded. Similarities are therefore exact
 * inputs, and each ranking can be worked out by hand from similarity plus recency bonus. Tips must
 * be saved before loadTips caches them, and the order of these calls is itself tested.
 */
#include "assist/note_embedding_engine.h"

#include "stores/note_store.h"
#include "stores/store_test_support.h"

namespace vexa {
namespace {

using testing::LogCapture;
using testing::execOn;
using testing::FakeEmbedder;
using testing::ScopedTempHome;
using Strings = std::vector<std::string>;

TEST(NoteTipsTest, NotesSplitIntoTipsOfFifteenCharactersOrMore) {
  // "Short note" has ten characters, so the fallback returns the note whole. "Keep this line" has
  // fourteen, and the carriage return, which is not trimmed, makes it fifteen. The row of
  // combining accents has more than fifteen code points but fewer than fifteen visible characters,
  // so it too comes back whole.
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"Short note", {"Short note"}},
      {"Tiny. Bits; here\nok", {"Tiny. Bits; here\nok"}},
      {"Login lives at accounts.example.com. Use SSO for the admin area",
       {"Login lives at accounts", "Use SSO for the admin area"}},
      {" \tThe search box is flaky\t ;  Wait for results to load  ", {"The search box is flaky", "Wait for results to load"}},
      {"\u00a0Avoid the popup banner\u00a0", {"Avoid the popup banner"}},
      {"Keep this line\r\nnext", {"Keep this line\r"}},
      // Fifteen characters as a reader counts them, not bytes.
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301. x",
       {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301. x"}},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9. x",
       {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}},
      {"", {""}},
  };
  for (const auto& [note, tips] : cases) EXPECT_EQ(NoteEmbeddingEngine::splitTips(note), tips) << note;
}

TEST(NoteTipsTest, SiteKeysComeFromUrlsAndBareDomains) {
  // The localhost rows show the dot rule: without a scheme the name is refused, with one it is
  // accepted and loses its port.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://www.github.com/org/repo", "github.com"},
      {"www.github.com", "github.com"},
      {"github.com/org", "github.com"},
      {"https://WWW.Example.com/", "WWW.Example.com"},
      {"localhost", std::nullopt},
      {"localhost:3000", std::nullopt},
      {"http://localhost:3000/x", "localhost"},
      {"/home/me/notes.txt", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(NoteEmbeddingEngine::siteKey(text), key) << text;

  using E = NoteEmbeddingEngine;
  EXPECT_EQ(E::siteTarget({{"path", "https://a.com/x"}, {"url", "https://b.com"}}, json::object()), "a.com");
  EXPECT_EQ(E::siteTarget({{"url", "https://b.com"}}, json::object()), "b.com");
  // A path that names no site keeps the url argument out, but not the result's url.
  EXPECT_EQ(E::siteTarget({{"path", "/tmp/x"}, {"url", "https://b.com"}}, {{"url", "https://c.com"}}), "c.com");
  EXPECT_EQ(E::siteTarget({{"path", "/tmp/x"}, {"url", "https://b.com"}}, json::object()), std::nullopt);
  // A path that is not a string counts as absent, so the search moves on to the result's url.
  EXPECT_EQ(E::siteTarget({{"path", 5}}, {{"url", "https://www.c.com"}}), "c.com");
}

TEST(NoteTipsTest, RecentNotesEarnASmallBonus) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  EXPECT_EQ(NoteEmbeddingEngine::recencyBonus(std::nullopt), 0.0f);
  // One decay constant: 0.05 * exp(-30/30) = 0.0184. The tolerance absorbs the time between the
  // two clock readings.
  EXPECT_NEAR(NoteEmbeddingEngine::recencyBonus(now - hours(24 * 30)), 0.0184f, 0.0001f);
  // A date one day ahead is clamped to age zero and earns the full weight.
  EXPECT_FLOAT_EQ(NoteEmbeddingEngine::recencyBonus(now + hours(24)), 0.05f);
  EXPECT_EQ(NoteEmbeddingEngine::parseNoteDate("2024-03-01 12:30:05"),
            system_clock::from_time_t(1709296205));
  // The first three end before six numbers are read. Month 13 scans but fails the range check, and
  // the trailing blank leaves 19 characters read out of 20.
  for (const char* bad : {"", "2024-03-01", "2024-03-01T12:30:05Z", "2024-13-01 00:00:00", "2024-03-01 12:30:05 "})
    EXPECT_EQ(NoteEmbeddingEngine::parseNoteDate(bad), std::nullopt) << bad;
}

class NoteTipsStoreTest : public ::testing::Test {
 protected:
  // Saves a one-tip note whose embedding has similarity s to the query axis.
  void saveTip(const std::string& target, const std::string& tip, float s, const char* createdAt = nullptr) {
    // The vector must be set before loadTips runs, or the tip would be dropped from the cache.
    embedder.set(tip, FakeEmbedder::at(s));
    int64_t id = notes.saveNote(target, tip)["id"];
    // Backdates the row directly in the database. It has to happen before loadTips, which copies
    // the date into the cache.
    if (createdAt)
      execOn(base::supportDir() / "notes.db", "UPDATE notes SET created_at = '" + std::string(createdAt) +
                                                  "' WHERE id = " + std::to_string(id));
  }
  static std::string daysAgo(int days) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() -
                                                         std::chrono::hours(24 * days));
    char text[32];
    // gmtime matches parseNoteDate, which reads the text as UTC; local time would shift the age.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
    return text;
  }

  // Members are built in this order and destroyed in reverse: the temporary home exists before the
  // store opens, and the engine goes before the store and embedder it refers to.
  ScopedTempHome home;
  FakeEmbedder embedder;
  NoteStore notes;
  NoteEmbeddingEngine engine{notes, embedder.engine()};
};

TEST_F(NoteTipsStoreTest, MatchingFiltersBySimilarityAndRanksWithRecency) {
  embedder.set("find the search box", FakeEmbedder::axis());
  const std::string old = daysAgo(30);
  // The bonus lifts this to 0.64 blended, yet it stays out because the 0.6 minimum is compared
  // with the raw 0.59.
  saveTip("github.com", "Almost relevant but not quite", 0.59f);
  saveTip("github.com", "The older but closer tip text", 0.64f, old.c_str());
  saveTip("github.com", "The newer and slightly weaker tip", 0.62f);
  const std::string longTip = "Long tip " + std::string(400, 'x');
  saveTip("github.com", longTip, 0.9f, "2020-01-01 00:00:00");

  EXPECT_TRUE(engine.matchTips("github.com", "find the search box", 2, 0.6f).empty()) << "nothing loaded yet";
  engine.loadTips("github.com");
  // Blended scores: about 0.90 for the long tip, 0.62 + 0.05 = 0.67 for the newer, 0.64 + 0.0184 =
  // 0.658 for the older. Recency thus reverses the last two. The long tip has 409 characters and
  // is cut to 300.
  EXPECT_EQ(engine.matchTips("github.com", "find the search box", 3, 0.6f),
            (Strings{longTip.substr(0, 300), "The newer and slightly weaker tip", "The older but closer tip text"}));
  // A similarity equal to the minimum passes, and fewer than k matches are returned as they are.
  EXPECT_EQ(engine.matchTips("github.com", "find the search box", 2, 0.9f), (Strings{longTip.substr(0, 300)}));
  EXPECT_TRUE(engine.matchTips("gitlab.com", "find the search box", 2, 0.6f).empty());
  EXPECT_TRUE(engine.matchTips("github.com", "a query the embedder cannot take", 2, 0.6f).empty());
  EXPECT_TRUE(engine.matchTips("github.com", "find the search box", 0, 0.6f).empty());

  // An empty target clears the cache, so the query that matched above now finds nothing.
  engine.loadTips("");
  EXPECT_TRUE(engine.matchTips("github.com", "find the search box", 2, 0.6f).empty());
}

TEST_F(NoteTipsStoreTest, ATargetLoadsOnceAndOnlyWhileEmbeddingsWork) {
  LogCapture log;
  // Caches the target with no tips, which makes the second load below return early and miss the
  // new note.
  engine.loadTips("empty.example");
  saveTip("empty.example", "A tip saved after the load", 0.9f);
  embedder.set("query", FakeEmbedder::axis());
  engine.loadTips("empty.example");
  EXPECT_TRUE(engine.matchTips("empty.example", "query", 2, 0.6f).empty()) << "cache kept for the same target";

  // Forgets the target name as well; otherwise the load after the engine's return would be taken
  // for a repeat.
  engine.clearTips();
  embedder.engine().shutdown();
  engine.loadTips("empty.example");
  EXPECT_TRUE(engine.matchTips("empty.example", "query", 2, 0.6f).empty());
  embedder.engine().load();
  // Embeddings came back; the same target now loads, without the tip the
  // embedder cannot take.
  notes.saveNote("empty.example", "Unembeddable tip text");
  engine.loadTips("empty.example");
  EXPECT_EQ(engine.matchTips("empty.example", "query", 2, 0.6f), (Strings{"A tip saved after the load"}));
  // The log counts both notes read but just the one tip that could be embedded.
  EXPECT_NE(log.text().find("[notes] Cached 1 tip embeddings from 2 notes for empty.example"), std::string::npos);
}

TEST_F(NoteTipsStoreTest, RelevantTipsAreAttachedAboveTheThreshold) {
  LogCapture log;
  // With the fresh bonus these three blend to about 0.69, 0.68 and 0.67, ahead of the old tip's
  // 0.66. The match thus sits fourth, which proves that the scan passes over tips below the
  // threshold instead of stopping, and that the context log ends after three.
  saveTip("Mail", "Tip one below the line", 0.64f);
  saveTip("Mail", "Tip two below the line", 0.63f);
  saveTip("Mail", "Tip three below the line", 0.62f);
  saveTip("Mail", "Tip four is the only match", 0.66f, "2000-01-01 00:00:00");
  engine.loadTips("Mail");
  embedder.set("session_start compose a message", FakeEmbedder::axis());

  json result = {{"status", "ok"}};
  engine.attachRelevantTips(result, "session_start", {{"intent", "compose a message"}, {"count", 3}});
  EXPECT_EQ(result["notes"], (Strings{"Tip four is the only match"}));
  const std::string text = log.text();
  EXPECT_NE(text.find("[notes] Context: 'session_start compose a message' → (0.640) Tip one below the line | "
                      "(0.630) Tip two below the line | (0.620) Tip three below the line"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[notes] Attached 1 tips (scores: [\"0.660\"])"), std::string::npos) << text;

  // The query gathers the call's words and the result's focus and error.
  embedder.set("quick_commands run  Inbox failed", FakeEmbedder::at(0.99f));
  // The double space in the text above comes from the empty "text" argument. Focus is joined
  // before error.
  json failed = {{"focused_element", "Inbox"}, {"error", "failed"}};
  engine.attachRelevantTips(failed, "quick_commands", {{"action", "run"}, {"text", ""}});
  // Four tips are loaded; kAttachedTips lets no more than three through.
  EXPECT_EQ(failed["notes"].size(), 3u);

  // Existing notes are left alone even when they are not a list.
  json already = {{"notes", "kept"}};
  engine.attachRelevantTips(already, "session_start", {{"intent", "compose a message"}});
  EXPECT_EQ(already["notes"], "kept");

  // A named target goes straight to the store: no tips are loaded for "Calendar", and its empty
  // note is skipped.
  json direct = json::object();
  notes.saveNote("Calendar", "");
  notes.saveNote("Calendar", "Whole saved note");
  engine.attachRelevantTips(direct, "quick_commands", json::object(), std::string("Calendar"));
  EXPECT_EQ(direct["notes"], (Strings{"Whole saved note"}));
}

TEST_F(NoteTipsStoreTest, SavedNotesFollowTheSiteOrTheApplication) {
  notes.saveNote("github.com", "Site note");
  notes.saveNote("Mail", "App note");
  notes.saveNote("org.example.Mail", "Bundle note");

  struct Case {
    const char* name;
    json result;
    json arguments;
    json expectedNotes;  // null: no notes attached
  };
  // The gitlab.com row holds an app_name that has notes, yet gets none because the site ends the
  // search. In the "result app" row the unknown bundle id has no notes, so the next candidate is
  // tried.
  const std::vector<Case> cases = {
      {"site replaces notes", {{"url", "https://www.github.com/x"}, {"notes", "old"}}, json::object(), {"Site note"}},
      {"path argument", json::object(), {{"path", "github.com/org"}}, {"Site note"}},
      {"site without notes stops", json::object(), {{"url", "https://gitlab.com"}, {"app_name", "Mail"}}, nullptr},
      {"browser none with app", json::object(), {{"browser", "NoNe"}, {"app_name", "Mail"}}, {"App note"}},
      {"other browser", json::object(), {{"browser", "chrome"}, {"app_name", "Mail"}}, nullptr},
      {"bundle first", {{"app", "Mail"}}, {{"bundle_id", "org.example.Mail"}}, {"Bundle note"}},
      {"result app", {{"bundle_id", "org.unknown"}, {"app", "Mail"}}, json::object(), {"App note"}},
      {"nothing known", {{"app", "Unknown"}}, json::object(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json result = c.result;
    engine.attachSavedNotes(result, c.arguments);
    // Comparing the whole result shows that nothing else was added either.
    if (c.expectedNotes.is_null())
      EXPECT_EQ(result, c.result);
    else
      EXPECT_EQ(result["notes"], c.expectedNotes);
  }
}

}  // namespace
}  // namespace vexa
