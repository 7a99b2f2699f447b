/*
 * Drives the catalogue through its public calls and then reads the SQLite file by path, so both
 * the JSON answers and the stored rows are checked. Each test gets its own home folder, resources
 * folder and catalogue, and automatic rebuilding is turned off so that an empty table stays empty.
 * Tests that need app_intents write the seed before the first catalogue call, because that call
 * settles the path and copies the seed. Rows added by hand come after an opening, which creates
 * the file and adds the columns they use.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "tools/embedding_test_support.h"
#include "tools/intent_catalogue.h"
#include "tools/intent_catalogue_schema.h"
#include "tools/intent_catalogue_test_support.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

namespace fs = std::filesystem;

// A private HOME and a resources folder of the test's own, and a catalogue
// in it that a test fills by hand, as a new process would find it.
class IntentCatalogueTest : public ::testing::Test {
 protected:
  // The resources folder is set only after catalogue_ has been constructed. That is early enough,
  // because the catalogue asks for it on the first dbPath call and not in its constructor.
  IntentCatalogueTest() : resources_(*base::makeTempDir("vexa-resources-")) {
    base::setBundleResourcesDirForTesting(resources_);
  }
  // This body runs before the members are destroyed, so the override is gone before the folder it
  // points to is removed.
  ~IntentCatalogueTest() override {
    base::setBundleResourcesDirForTesting({});
    fs::remove_all(resources_);
  }
  // With rebuildsWhenEmpty false, autoRefreshIfEmpty returns at once. Otherwise opening an empty
  // table would start a pool thread that fills it from the machine's own desktop entries while the
  // test runs.
  static IntentCatalogue::Options options() { return {.folder = base::supportDir(), .rebuildsWhenEmpty = false}; }

  fs::path seed() const { return resources_ / "app_intents.db"; }
  // Spelled out instead of taken from dbPath, because dbPath would copy the seed as a side effect
  // of being asked.
  fs::path database() const { return home_.path() / ".local/share/Vexa/app_intents.db"; }

  // The shipped seed: both tables, plus whatever rows a test adds.
  void writeSeed(const std::string& rows = "") {
    // Neither schema text ends in a semicolon, so the separators are added here. The seed has no
    // embedding or language column; ensureScriptsTable adds both when the copy is opened.
    runSql(seed(), std::string(kCreateAppIntents) + ";" + kCreateIntentScripts + ";" + rows);
  }
  // Takes one or more value lists in the column order below. The app_intents table must already be
  // in the database, which here means a seed was written and the catalogue used once.
  void addIntent(const std::string& values) {
    runSql(database(),
        "INSERT INTO app_intents (app_name, intent_id, title, opens_app, parameter_names, fully_qualified_type) "
        "VALUES " + values);
  }
  void addScript(const std::string& app, const std::string& command, const std::string& script = "x",
                 const std::string& language = "command") {
    // The pair of app and command is the primary key, so adding an existing pair replaces its row.
    // The language column exists only after an opening, and the values are pasted between single
    // quotes, so they must not contain one.
    runSql(database(), "INSERT OR REPLACE INTO intent_scripts (app_name, intent_id, script_template, language) VALUES ('" +
                        app + "', '" + command + "', '" + script + "', '" + language + "')");
  }
  // Returned as text, to compare with what scalar reads. The '__vexa__' marker row is not part of
  // this number, so queries compared with it leave that row out.
  std::string builtinCount() const { return std::to_string(builtinTemplates().size()); }

  // Declaration order matters: home_ must exist before catalogue_ is built, because options() asks
  // for the support folder, and it must outlive the catalogue, which is destroyed first.
  testing::ScopedTempHome home_;
  fs::path resources_;
  IntentCatalogue catalogue_{options()};
};

TEST_F(IntentCatalogueTest, SeedIsCopiedOnceAndAnEmptyFileCountsAsMissing) {
  writeSeed("INSERT INTO app_intents (app_name, intent_id) VALUES ('FromSeed', 'AIntent');");
  fs::create_directories(database().parent_path());
  runSql(database(), "");  // SQLite leaves a zero-byte file
  // Confirms the premise: the file exists but holds nothing, so the copy below is caused by its
  // size and not by its absence.
  ASSERT_EQ(fs::file_size(database()), 0u);

  testing::LogCapture log;
  // Only the path is asked for and no connection is opened, so the row read below can come only
  // from the copied seed.
  EXPECT_EQ(catalogue_.dbPath(), database().string());
  EXPECT_TRUE(log.contains("Seeded app_intents.db from " + seed().string()));
  EXPECT_EQ(scalar(database(), "SELECT app_name FROM app_intents"), "FromSeed");
  struct stat st{};
  ASSERT_EQ(::stat(database().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A newer seed does not replace a catalogue that has content, in this
  // process or the next.
  runSql(seed(), "INSERT INTO app_intents (app_name, intent_id) VALUES ('NewerSeed', 'BIntent')");
  // A second catalogue stands for the next process: it has no remembered path, so it examines the
  // file again. The seed now holds two rows, so a repeated copy would make the count below 2.
  IntentCatalogue(options()).dbPath();
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM app_intents"), "1");
  EXPECT_EQ(occurrences(log.text(), "Seeded app_intents.db"), 1u);
}

// Both halves of the search join app_intents, which is why the seed carries
// that table: without it not even the templates can be found.
TEST_F(IntentCatalogueTest, WithoutASeedNothingCanBeFound) {
  // Opening succeeds and creates intent_scripts, but app_intents comes only from the seed or a
  // refresh. The listing reports the failed query, while the search below answers as if nothing
  // matched.
  EXPECT_EQ(catalogue_.listApps(), (json{{"error", "query failed"}}));
  EXPECT_EQ(catalogue_.search("", std::nullopt),
            (json{{"matches", 0}, {"message", "No intents match ''. Use AX session instead."}}));
  // The templates are stored all the same, so the empty search result does not mean that seeding
  // them failed.
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM intent_scripts WHERE app_name != '__vexa__'"), builtinCount());
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM sqlite_master WHERE name = 'app_intents'"), "0");
}

TEST_F(IntentCatalogueTest, FreshDatabaseGetsTheBuiltinSetOnce) {
  writeSeed();
  testing::LogCapture log;
  // Each opening runs ensureScriptsTable again. From the second on, both ALTER statements fail
  // because the columns exist, and those failures are ignored; the version marker keeps the
  // templates from being written again.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(catalogue_.openDB());
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM intent_scripts WHERE app_name != '__vexa__'"), builtinCount());
  EXPECT_EQ(scalar(database(), "SELECT script_template FROM intent_scripts WHERE app_name = '__vexa__' AND "
                               "intent_id = 'builtin_version'"),
            "6");
  EXPECT_EQ(occurrences(log.text(), "Seeded builtin intent templates (v6)"), 1u);
  // The inner query sorts first so that the joined text has a steady order. No 'applescript'
  // appears, so no built-in row relies on the column's default.
  EXPECT_EQ(scalar(database(), "SELECT group_concat(DISTINCT language) FROM (SELECT language FROM intent_scripts "
                               "WHERE app_name != '__vexa__' ORDER BY language)"),
            "command,shell");
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM pragma_table_info('intent_scripts') WHERE name = 'embedding'"),
            "1");
  // Write-ahead logging is recorded in the database file and would show up on this separate
  // connection, so this notices if an opening ever switches to it.
  EXPECT_EQ(scalar(database(), "PRAGMA journal_mode"), "delete");
}

TEST_F(IntentCatalogueTest, AnOlderOrUnreadableMarkerRewritesTheBuiltinSet) {
  struct Case {
    const char* marker;
    bool rewrites;
  };
  // A marker counts only if the whole text is a number, so "6x" is treated like plain text. A
  // number of 6 or more leaves the rows alone. The rounds share one database, so each sets its own
  // marker and rows.
  const Case cases[] = {{"5", true}, {"not a number", true}, {"6x", true}, {"6", false}, {"7", false}};
  writeSeed();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    ASSERT_TRUE(catalogue_.openDB());
    runSql(database(), std::string("UPDATE intent_scripts SET script_template = '") + c.marker +
                        "' WHERE app_name = '__vexa__'");
    runSql(database(),
        "UPDATE intent_scripts SET script_template = 'edited' WHERE intent_id = 'GetFileInfoIntent'");
    // Two spellings of a built-in command under its own app, one with a dotted prefix and one in
    // small letters, then the same command under another app. A rewrite removes the first two and
    // leaves the third.
    addScript("FileOps", "org.example.files.GetFileInfoIntent");
    addScript("FileOps", "getfileinfointent");
    addScript("Notes", "GetFileInfoIntent");

    // Capturing starts after the round's first opening, which in the first round seeds the set and
    // would log the same message.
    testing::LogCapture log;
    ASSERT_TRUE(catalogue_.openDB());
    EXPECT_EQ(log.contains("Seeded builtin intent templates (v6)"), c.rewrites);
    // LIKE ignores ASCII case, so the pattern finds the built-in row and both added spellings: 3
    // when nothing is rewritten, 1 when only the built-in row is left.
    const std::string agentCopies =
        "SELECT count(*) FROM intent_scripts WHERE app_name = 'FileOps' AND intent_id LIKE '%getfileinfointent'";
    EXPECT_EQ(scalar(database(), agentCopies), c.rewrites ? "1" : "3");
    EXPECT_EQ(scalar(database(), "SELECT script_template = 'edited' FROM intent_scripts WHERE app_name = "
                                 "'FileOps' AND intent_id = 'GetFileInfoIntent'"),
              c.rewrites ? "0" : "1");
    EXPECT_EQ(scalar(database(),
                     "SELECT count(*) FROM intent_scripts WHERE app_name = 'Notes' AND intent_id = 'GetFileInfoIntent'"),
              "1");
    // A newer marker such as "7" stays as it is, so opening the file here does not lower it to 6.
    EXPECT_EQ(scalar(database(), "SELECT script_template FROM intent_scripts WHERE app_name = '__vexa__'"),
              c.rewrites ? "6" : c.marker);
  }
}

// A catalogue written before templates had a language: the rows earlier
// versions shipped go, an agent's own stay as records that say why they do
// not run.
TEST_F(IntentCatalogueTest, AnEarlierCatalogueKeepsOnlyItsAgentsRowsAsRecords) {
  // The file is built by hand with content, so no seed is looked for. It has the embedding column
  // but no language column, so one ALTER fails and the other labels the existing rows
  // 'applescript'.
  fs::create_directories(database().parent_path());
  runSql(database(), std::string(kCreateAppIntents) + ";" + kCreateIntentScripts + ";" +
                         "ALTER TABLE intent_scripts ADD COLUMN embedding BLOB;"
                         "INSERT INTO intent_scripts (app_name, intent_id, script_template) VALUES "
                         "('__vexa__', 'builtin_version', '5'), ('Mail', 'SendMail', 'tell application \"Mail\"'), "
                         "('Tailscale', 'ConnectIntent', 'x'), ('Workflow', 'ArchiveIntent', 'tell me');");
  // The marker "5" is below the current one, so this opening also rewrites the built-in set and
  // drops the earlier shipped rows.
  ASSERT_TRUE(catalogue_.openDB());
  EXPECT_EQ(scalar(database(), "SELECT group_concat(app_name || '.' || intent_id || ':' || language) FROM "
                               "intent_scripts WHERE app_name IN ('Mail', 'Tailscale', 'Workflow')"),
            "Workflow.ArchiveIntent:applescript");
  EXPECT_EQ(catalogue_.search("Archive", std::nullopt)["commands"][0]["executable"], false);
  // The record can still be found, but running it answers with an error that tells the agent how
  // to save it again.
  json ran = catalogue_.run("Workflow", "ArchiveIntent", json::object());
  EXPECT_EQ(ran["error"], "Script execution failed: AppleScript is not available on Linux; save this command again as "
                          "a command line (`language: \"command\"` or `\"shell\"`)");
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM intent_scripts WHERE language != 'applescript' AND app_name != "
                               "'__vexa__'"),
            builtinCount());
}

TEST_F(IntentCatalogueTest, SearchWithoutQueryListsTheBuiltinCommands) {
  writeSeed();
  json found = catalogue_.search("", std::nullopt);
  // Search returns at most fifty commands, so this equality also needs the built-in set to stay
  // within that number.
  ASSERT_EQ(found["matches"], builtinTemplates().size()) << found.dump();
  for (const auto& command : found["commands"]) {
    EXPECT_NE(command["app"], "__vexa__");
    EXPECT_EQ(command["executable"], true);
    EXPECT_EQ(command["opens_app"], false);
    EXPECT_FALSE(command.contains("type"));
    if (command["command"] == "PingIntent") {
      EXPECT_EQ(command["app"], "System");
      EXPECT_EQ(command["title"], "Ping");
      EXPECT_EQ(command["parameters"], (json{"count", "host"}));
      EXPECT_EQ(command["language"], "command");
    }
    if (command["command"] == "OpenFileIntent") {
      EXPECT_EQ(command["language"], "shell");
    }
    if (command["command"] == "PlayPauseIntent") {
      // A template without placeholders has no parameters key at all, rather than an empty list.
      EXPECT_FALSE(command.contains("parameters"));
    }
  }
  // By app, then title.
  EXPECT_EQ(found["commands"][0]["app"], "FileOps");
  EXPECT_EQ(found["commands"][0]["title"], "Get File Info");
}

TEST_F(IntentCatalogueTest, SearchMatchesAppIntentsAndTemplatesAndSorts) {
  writeSeed();
  // The opening must come first: it copies the seed and adds the language column that addScript
  // writes.
  ASSERT_TRUE(catalogue_.openDB());
  addIntent(
      "('Notes', 'CreateNoteIntent', 'Create Note', 1, 'title,,body', 'com.apple.Notes.CreateNoteIntent'),"
      "('Notes Pro', 'ShareIntent', 'Share', 0, NULL, NULL),"
      "('notes', 'GreetIntent', 'Send Greeting', 0, '', NULL),"
      "('notes', 'UntitledIntent', NULL, 0, NULL, NULL)");
  addScript("Notes", "CreateNoteIntent", "{{title}}");
  // A placeholder used twice is listed once, and the default after the bar is not part of its
  // name, so the parameters are a and b.
  addScript("notes", "ZetaIntent", "{{a}} {{a}} {{b|1}}");
  // Rows of an earlier version, kept as records: they do not run here.
  addScript("notes", "GreetIntent", "x", "applescript");
  addScript("notes", "OldIntent", "x", "applescript");

  // Executable first; then by app and title in code-point order, a missing
  // title counting as empty.
  json notes = catalogue_.search("", std::string("notes"));
  // Four App Intents and two commands that exist only as templates make 6. The scripts for
  // CreateNoteIntent and GreetIntent join the rows of their App Intents and add none.
  ASSERT_EQ(notes["matches"], 6) << notes.dump(1);
  std::vector<std::string> order;
  for (const auto& c : notes["commands"]) order.push_back(c.value("app", "") + "/" + c.value("command", ""));
  EXPECT_EQ(order, (std::vector<std::string>{"Notes/CreateNoteIntent", "Notes Pro/ShareIntent",
                                             "notes/UntitledIntent", "notes/ZetaIntent", "notes/OldIntent",
                                             "notes/GreetIntent"}));
  // The parameters come from the App Intent's own names, not from the template, which mentions
  // only title. The empty part of 'title,,body' is dropped.
  EXPECT_EQ(notes["commands"][0],
            (json{{"app", "Notes"}, {"command", "CreateNoteIntent"}, {"title", "Create Note"}, {"opens_app", true},
                  {"parameters", {"title", "body"}}, {"type", "com.apple.Notes.CreateNoteIntent"},
                  {"executable", true}}));
  EXPECT_EQ(notes["commands"][3],
            (json{{"app", "notes"}, {"command", "ZetaIntent"}, {"title", "Zeta"}, {"opens_app", false},
                  {"parameters", {"a", "b"}}, {"language", "command"}, {"executable", true}}));
  // GreetIntent cannot run because its stored script is AppleScript, whereas ShareIntent, which
  // has no script at all, counts as executable.
  EXPECT_EQ(notes["commands"][5]["executable"], false);
  EXPECT_EQ(notes["commands"][4],
            (json{{"app", "notes"}, {"command", "OldIntent"}, {"title", "Old"}, {"opens_app", false},
                  {"language", "applescript"}, {"executable", false}}));

  struct Case {
    const char* query;
    std::optional<std::string> app;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"Send Gr", std::nullopt, {"GreetIntent"}},         // an App Intent by title
      {"greetint", std::nullopt, {"GreetIntent"}},        // or by id, ASCII case ignored
      {"Get File", std::nullopt, {}},                     // a template by id only
      {"Ping_ntent", std::nullopt, {"PingIntent"}},       // "_" is any one character
      {"%", std::string("FileOps"), {"GetFileInfoIntent", "GetFileSizeIntent", "OpenFileIntent", "TrashFileIntent"}},
  };
  for (const auto& c : cases) {
    json found = catalogue_.search(c.query, c.app);
    std::vector<std::string> commands;
    // An answer without matches carries a message and no commands key, hence the default. The
    // names are then sorted, because these cases check which commands match and not their order.
    for (const auto& m : found.value("commands", json::array())) commands.push_back(m["command"]);
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, c.commands) << c.query << " " << found.dump();
  }
}

TEST_F(IntentCatalogueTest, SearchKeepsFiftyAndPutsExecutableFirst) {
  writeSeed();
  ASSERT_TRUE(catalogue_.openDB());
  std::string rows;
  // Titles run from 'Zed 100' to 'Zed 159', all with three digits, so their text order is also
  // their number order.
  for (int i = 0; i < 60; ++i) rows += (i ? "," : "") + std::string("('Zapp', 'ZedIntent") + std::to_string(i) +
                                       "', 'Zed " + std::to_string(100 + i) + "', 0, NULL, NULL)";
  addIntent(rows);
  // Commands 0 to 49 get scripts that cannot run, which leaves 50 to 59 executable. With the ten
  // templates of Zscript that makes 20 executable out of 70 matches.
  for (int i = 0; i < 50; ++i) addScript("Zapp", "ZedIntent" + std::to_string(i), "x", "applescript");
  for (int i = 0; i < 10; ++i) addScript("Zscript", "Zed" + std::to_string(i) + "Intent");

  json found = catalogue_.search("zed", std::nullopt);
  ASSERT_EQ(found["matches"], 50);
  const auto& commands = found["commands"];
  // The cut to fifty must follow the sorting: the 20 executable commands come first, then 30 of
  // the others, 'Zed 100' to 'Zed 129'. Cutting earlier could lose executable ones.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(commands[i]["executable"], i < 20) << i;
  EXPECT_EQ(commands[0]["title"], "Zed 150");
  EXPECT_EQ(commands[10]["app"], "Zscript");
  EXPECT_EQ(commands[20]["title"], "Zed 100");
  EXPECT_EQ(commands[49]["title"], "Zed 129");
}

TEST_F(IntentCatalogueTest, NoMatchAnswersWithAMessage) {
  writeSeed();
  EXPECT_EQ(catalogue_.search("nothing here", std::nullopt),
            (json{{"matches", 0}, {"message", "No intents match 'nothing here'. Use AX session instead."}}));
  EXPECT_EQ(catalogue_.search("dark mode", std::string("Safari")),
            (json{{"matches", 0}, {"message", "No intents match 'dark mode' in Safari. Use AX session instead."}}));
}

TEST_F(IntentCatalogueTest, SemanticSearchWithoutAQueryVectorIsTheTextSearch) {
  writeSeed();
  const std::pair<std::string, std::optional<std::string>> calls[] = {
      {"", std::nullopt}, {"ping", std::nullopt}, {"dark mode", std::string("Safari")}};
  // Without a usable engine there is no query vector, and the answer must equal that of the text
  // search, its message for no matches included.
  EmbeddingEngine unloaded;
  for (const auto& [query, app] : calls)
    EXPECT_EQ(catalogue_.semanticSearch(unloaded, query, app, 5), catalogue_.search(query, app)) << query;

  testing::TestEmbedder embedder;
  // Here an engine is present but yields no vector for this one query, so the fallback is decided
  // per query and not per engine.
  embedder.fail("ping");
  EXPECT_EQ(catalogue_.semanticSearch(embedder.engine(), "ping", std::nullopt, 5),
            catalogue_.search("ping", std::nullopt));
  // With a query vector the text search never answers, even when nothing
  // has a stored vector yet.
  EXPECT_EQ(catalogue_.semanticSearch(embedder.engine(), "dark mode", std::string("Safari"), 5),
            (json{{"matches", 0}, {"commands", json::array()}}));
}

// The vectors are written by hand so that every score is exact: the query
// lies on the first axis, and each stored vector is a multiple of it.
TEST_F(IntentCatalogueTest, SemanticSearchRanksRunnableCommandsByTheirStoredVectors) {
  writeSeed();
  ASSERT_TRUE(catalogue_.openDB());
  // Opening adds an embedding column to intent_scripts only, and the seed's app_intents has none,
  // so the test adds it.
  runSql(database(), "ALTER TABLE app_intents ADD COLUMN embedding BLOB");
  addIntent(
      "('Notes', 'CreateNoteIntent', 'Create Note', 1, 'title,,body', 'com.apple.Notes.CreateNoteIntent'),"
      "('Notes', 'ShowNoteIntent', 'Show Note', 0, NULL, NULL),"
      "('Mail', 'SendIntent', 'Send', 0, NULL, NULL)");
  addScript("Notes", "CreateNoteIntent", "{{title}}");
  addScript("Mail", "SendIntent");
  addScript("Workflow", "EchoIntent", "return {{n}}");
  addScript("Notes", "ArchiveNoteIntent", "archive {{note}} {{folder|x}}");
  auto store = [&](const std::string& table, const std::string& where, const Embedding& vector) {
    runSql(database(), "UPDATE " + table + " SET embedding = " + testing::blobLiteral(vector) + " WHERE " + where);
  };
  store("app_intents", "intent_id = 'CreateNoteIntent'", testing::axes({1}));
  store("app_intents", "intent_id = 'ShowNoteIntent'", testing::axes({1}));  // runs as the entry's own action
  store("app_intents", "intent_id = 'SendIntent'", Embedding(767, 1.0f));     // one float short
  // This vector would score 4 and lead every list. SendIntent must stay out all the same: its App
  // Intent represents it, and that row's vector has the wrong length.
  store("intent_scripts", "intent_id = 'SendIntent'", testing::axes({4}));     // its App Intent stands for it
  // The marker row would score 2 if it were ranked, so its absence from the results shows that it
  // is skipped.
  store("intent_scripts", "app_name = '__vexa__'", testing::axes({2}));
  store("intent_scripts", "intent_id = 'EchoIntent'", testing::axes({0.5f}));
  // The score is the plain product with the query, 0.25 * 1 + 1 * 0 = 0.25. Dividing by the
  // vectors' lengths would give about 0.24 here, and 1 for EchoIntent instead of 0.5.
  store("intent_scripts", "intent_id = 'ArchiveNoteIntent'", testing::axes({0.25f, 1}));
  testing::TestEmbedder embedder({{"remind me to call", testing::axes({1})}});

  const json createNote = {{"app", "Notes"}, {"command", "CreateNoteIntent"}, {"title", "Create Note"},
                           {"opens_app", true}, {"parameters", {"title", "body"}},
                           {"type", "com.apple.Notes.CreateNoteIntent"}, {"score", 1.0}};
  const json showNote = {{"app", "Notes"}, {"command", "ShowNoteIntent"}, {"title", "Show Note"},
                         {"opens_app", false}, {"score", 1.0}};
  const json echo = {{"app", "Workflow"}, {"command", "EchoIntent"}, {"title", "Echo"}, {"opens_app", false},
                     {"parameters", {"n"}}, {"language", "command"}, {"score", 0.5}};
  const json archive = {{"app", "Notes"}, {"command", "ArchiveNoteIntent"}, {"title", "Archive Note"},
                        {"opens_app", false}, {"parameters", {"note", "folder"}}, {"language", "command"},
                        {"score", 0.25}};
  struct Case {
    const char* name;
    std::optional<std::string> app;
    size_t limit;
    json commands;
  };
  const Case cases[] = {
      {"every runnable command, best first", std::nullopt, 5, {createNote, showNote, echo, archive}},
      {"an empty app filters nothing", std::string(""), 9, {createNote, showNote, echo, archive}},
      {"by app as a substring, ASCII case ignored", std::string("OTES"), 5, {createNote, showNote, archive}},
      {"cut to the limit", std::nullopt, 2, {createNote, showNote}},
      {"limit 0", std::nullopt, 0, json::array()},
      {"no such app", std::string("Safari"), 5, json::array()},
  };
  // The matches field counts what is left after the cut: a limit of 2 answers 2, although four
  // commands qualify. Built-in templates have no stored vector here and so do not appear.
  for (const auto& c : cases)
    EXPECT_EQ(catalogue_.semanticSearch(embedder.engine(), "remind me to call", c.app, c.limit),
              (json{{"matches", c.commands.size()}, {"commands", c.commands}}))
        << c.name;
}

TEST_F(IntentCatalogueTest, ListsAppsWithTheirCountsOfIntentsAndTemplates) {
  writeSeed();
  // An empty table is a valid answer, unlike an absent one. The built-in templates do not count
  // here, since their apps have no rows in app_intents.
  EXPECT_EQ(catalogue_.listApps(), (json{{"apps", json::array()}, {"total_apps", 0}}));
  addIntent("('One', 'AIntent', 'A', 0, NULL, NULL), ('Two', 'AIntent', 'A', 0, NULL, NULL),"
            "('Two', 'BIntent', 'B', 0, NULL, NULL), ('Three', 'AIntent', 'A', 0, NULL, NULL)");
  // The command still counts for its app, but its script cannot run, so Three is listed with one
  // command and none executable.
  addScript("Three", "AIntent", "x", "applescript");
  EXPECT_EQ(catalogue_.listApps(), (json{{"apps",
                                          {{{"app", "Two"}, {"command_count", 2}, {"executable", 2}},
                                           {{"app", "One"}, {"command_count", 1}, {"executable", 1}},
                                           {{"app", "Three"}, {"command_count", 1}, {"executable", 0}}}},
                                         {"total_apps", 3}}));
}

TEST_F(IntentCatalogueTest, SavesListsAndDeletesTemplates) {
  writeSeed();
  EXPECT_EQ(catalogue_.saveScript("Finder", "OpenFolderIntent", "one", TemplateLanguage::shell),
            (json{{"status", "saved"}, {"app", "Finder"}, {"command", "OpenFolderIntent"}}));
  // Saving the same pair again replaces both the template and its language, as the listing below
  // shows.
  ASSERT_EQ(catalogue_.saveScript("Finder", "OpenFolderIntent", "open \"{{folder|~}}\" {{depth|1}} {{folder}}",
                                  TemplateLanguage::command)["status"],
            "saved");
  EXPECT_EQ(catalogue_.listScripts(std::string("find")),
            (json{{"scripts",
                   {{{"app", "Finder"},
                     {"command", "OpenFolderIntent"},
                     {"template", "open \"{{folder|~}}\" {{depth|1}} {{folder}}"},
                     {"language", "command"}}}},
                  {"count", 1}}));
  json all = catalogue_.listScripts(std::nullopt);
  // The two extra rows are the one just saved and the '__vexa__' marker, which this listing
  // includes although search hides it. The marker sorts last because an underscore comes after the
  // capital letters.
  ASSERT_EQ(all["count"], builtinTemplates().size() + 2);
  EXPECT_EQ(all["scripts"][0]["app"], "FileOps");
  EXPECT_EQ(all["scripts"].back()["app"], "__vexa__");

  json found = catalogue_.search("OpenFolder", std::nullopt);
  ASSERT_EQ(found["matches"], 1);
  EXPECT_EQ(found["commands"][0]["title"], "Open Folder");
  // Parameters keep the order of their first appearance in the template, not alphabetical order,
  // and the second use of folder adds nothing.
  EXPECT_EQ(found["commands"][0]["parameters"], (json{"folder", "depth"}));

  EXPECT_EQ(catalogue_.deleteScript("Finder", "OpenFolderIntent"),
            (json{{"status", "deleted"}, {"app", "Finder"}, {"command", "OpenFolderIntent"}}));
  EXPECT_EQ(catalogue_.search("OpenFolder", std::nullopt)["matches"], 0);
  // Deleting a pair that is already gone also answers "deleted", so the status does not tell
  // whether a row existed.
  EXPECT_EQ(catalogue_.deleteScript("Finder", "OpenFolderIntent")["status"], "deleted");
}

TEST_F(IntentCatalogueTest, WritesThatFailSaySo) {
  writeSeed();
  // The built-in set must be stored before the triggers exist. Later openings then find a current
  // marker and insert nothing, so the triggers act only on the calls under test.
  ASSERT_TRUE(catalogue_.openDB());
  runSql(database(),
      "CREATE TRIGGER keep BEFORE DELETE ON intent_scripts BEGIN SELECT RAISE(ABORT, 'row is kept'); END;"
      "CREATE TRIGGER refuse BEFORE INSERT ON intent_scripts BEGIN SELECT RAISE(ABORT, 'no new rows'); END;");
  // SQLite fires a delete trigger once per affected row, so the command named here must be a
  // stored one; otherwise the deletion would succeed without touching anything.
  EXPECT_EQ(catalogue_.deleteScript("System", "PingIntent"), (json{{"error", "delete failed: row is kept"}}));
  EXPECT_EQ(catalogue_.saveScript("System", "Other", "x", TemplateLanguage::command),
            (json{{"error", "save failed: no new rows"}}));
}

TEST_F(IntentCatalogueTest, APlantedLinkIsNotOpened) {
  fs::path elsewhere = home_.path() / "elsewhere.db";
  runSql(elsewhere, "CREATE TABLE t (x)");
  fs::create_directories(database().parent_path());
  // The size of a link itself is the length of its target path, so the link does not count as
  // empty and is not replaced by a seed. The open then refuses to follow it.
  fs::create_symlink(elsewhere, database());
  testing::LogCapture log;
  for (const json& answer : {catalogue_.search("", std::nullopt), catalogue_.listApps(),
                             catalogue_.saveScript("a", "b", "c", TemplateLanguage::command),
                             catalogue_.deleteScript("a", "b"), catalogue_.listScripts(std::nullopt)})
    EXPECT_EQ(answer, (json{{"error", "cannot open app_intents.db"}}));
  EXPECT_TRUE(log.contains("Cannot open " + database().string()));
  // The target still has only its own table t, so none of the five calls created a table through
  // the link.
  EXPECT_EQ(scalar(elsewhere, "SELECT count(*) FROM sqlite_master"), "1");
}

TEST(IntentTitle, HumanizesIntentIds) {
  struct Case {
    const char* id;
    const char* title;
  };
  // At most one suffix is removed, and LinkAction is tried before Action, or "OpenNoteLinkAction"
  // would become "Open Note Link". An id that is nothing but a suffix gives an empty title. A dot
  // is not a capital, so the N after it starts a new word.
  const Case cases[] = {
      {"CreateNoteIntent", "Create Note"}, {"openURLAction", "open URL"},
      {"OpenURLIntent", "Open URL"},       {"URLSchemeIntent", "URL Scheme"},
      {"OpenNoteLinkAction", "Open Note"}, {"ShareActionIntent", "Share Action"},
      {"Intent", ""},                      {"LinkAction", ""},
      {"SendMail", "Send Mail"},           {"dotted.NameIntent", "dotted. Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanizeIntentId(c.id), c.title) << c.id;
}

}  // namespace
}  // namespace vexa::IntentRunner
