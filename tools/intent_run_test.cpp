#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "embedding/embedding_engine.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "tools/intent_catalogue.h"
#include "tools/intent_catalogue_schema.h"
#include "tools/intent_catalogue_test_support.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

namespace fs = std::filesystem;

// A catalogue in a private HOME whose application "Notes" is a desktop entry
// with one action, run by a stand-in that writes down its arguments.
class IntentRun : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so catalogue_ exists before its folder and
  // database do. The set-up works because the first catalogue call a test makes comes after the
  // body has finished.
  IntentRun() : workspace_(std::make_shared<platform::fake::FakeWorkspace>()), workspaceInstalled_(workspace_) {
    base::setBundleResourcesDirForTesting({});
    fs::create_directories(database().parent_path());
    fs::create_directories(applications());
    // The arguments go to a temporary name, one per line, and are then renamed. A reader that
    // finds notes.ran therefore finds it complete, never half written.
    writeExecutable(home_.path() / "notes", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.ran.tmp\"\nmv \"$0.ran.tmp\" \"$0.ran\"\n");
    // The action's Exec line carries one field code of each kind the test cares about, so the
    // started arguments show how each is expanded or dropped. Its group has its own Name, distinct
    // from the entry's, which tells %c apart from the action's title.
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Notes\nIcon=notes\nExec=" << home_.path().string()
                           << "/notes %U\nActions=show;\n\n[Desktop Action show]\nName=Show Note\nExec="
                           << home_.path().string() << "/notes --show %i %c %k 100%% %f %U\n";
    // The catalogue row without a bundle path can run only through its template, 'show' only
    // through its entry, and 'gone' names an entry that is never written. The Workflow templates
    // have no catalogue row, so their answers fall back to the command's id as title and to false
    // for opens_app.
    runSql(database(), std::string(kCreateAppIntents) + ";" + kCreateIntentScripts + ";" +
                           "ALTER TABLE intent_scripts ADD COLUMN language TEXT NOT NULL DEFAULT 'applescript';"
                           "INSERT INTO app_intents (app_name, bundle_path, intent_id, title, opens_app) VALUES "
                           "('Notes', NULL, 'CreateNoteIntent', 'Create Note', 1), "
                           "('Notes', '" + entry().string() + "', 'show', 'Show Note', 1), "
                           "('Notes', '" + (applications() / "gone.desktop").string() + "', 'gone', NULL, 1);"
                           "INSERT INTO intent_scripts (app_name, intent_id, script_template, language) VALUES "
                           "('Notes', 'CreateNoteIntent', 'printf %s {{text|x}}', 'command'), "
                           "('Workflow', 'EchoIntent', 'printf %s {{n}}', 'command'), "
                           "('Workflow', 'FailIntent', 'sh -c \"echo oops >&2; exit 3\"', 'command'), "
                           "('Workflow', 'QuietFailIntent', 'false', 'command'), "
                           "('Workflow', 'MissingIntent', 'vexa-no-such-program {{x}}', 'command'), "
                           "('Workflow', 'BrokenIntent', 'printf \"%s {{x}}', 'command'), "
                           "('Workflow', 'JoinIntent', 'printf \"%s-%s\" {{a|1}} {{b|2}}', 'shell');");
    // "No/tes" is registered as installed on purpose: when it is still answered as not installed,
    // the slash in the name decided it and not the workspace.
    for (const char* name : {"Notes", "No/tes"})
      workspace_->addInstalled({std::string("org.example.") + name, name, "", {}}, {});
  }
  // The stream is a temporary, so it is flushed and closed at the end of its statement. That
  // matters because Linux refuses to execute a file that is still open for writing.
  static void writeExecutable(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
  }
  // The catalogue over this HOME's support folder, as the server makes it but
  // for the application folders and whether it rebuilds itself when empty.
  IntentCatalogue::Options options(std::vector<fs::path> applicationRoots = {}, bool rebuildsWhenEmpty = false) const {
    return {.folder = database().parent_path(),
            .applicationRoots = std::move(applicationRoots),
            .rebuildsWhenEmpty = rebuildsWhenEmpty};
  }
  fs::path database() const { return home_.path() / ".local/share/Vexa/app_intents.db"; }
  fs::path applications() const { return home_.path() / ".local/share/applications"; }
  fs::path entry() const { return applications() / "org.example.Notes.desktop"; }
  // The arguments the stand-in was started with, once it has written them.
  std::optional<std::string> standInArguments() {
    fs::path ran = home_.path() / "notes.ran";
    // The action runs detached, so run() can return before the program has written anything.
    // Polling every 20 ms for up to 20 s passes quickly on a fast machine and still tolerates a
    // slow one.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (fs::exists(ran)) return base::readFile(ran);
    // An empty optional equals no string, so a program that never ran fails the caller's
    // comparison instead of hanging the test.
    return std::nullopt;
  }

  // Declaration order matters here: options() reads home_ while catalogue_ is being initialised,
  // and workspaceInstalled_ takes workspace_, so both sources must stay above their users.
  testing::ScopedTempHome home_;
  std::shared_ptr<platform::fake::FakeWorkspace> workspace_;
  platform::ScopedBackend<platform::Workspace> workspaceInstalled_;
  IntentCatalogue catalogue_{options()};
};

// Each case compares the whole JSON object, so a surplus key fails as surely as a missing or wrong
// one. All cases share one catalogue and only read its rows, which keeps them independent of their
// order.
TEST_F(IntentRun, AnswersEveryShapeOfResult) {
  const std::string suggestion =
      "Use AX session instead, OR author + persist a new template via `quick_commands save { app, command, template "
      "}` (see the `vexa-extend-intents` skill for the full procedure).";
  // A failed run repeats the app and command and adds the same advice each time; only the reason
  // after the prefix differs, being standard error, an exit status or a problem found before
  // anything started.
  auto failed = [&](const std::string& app, const std::string& command, const std::string& why) {
    return json{{"error", "Script execution failed: " + why}, {"command", command}, {"app", app},
                {"suggestion", suggestion}};
  };
  // The title is a separate argument because it equals the command only where no catalogue row
  // supplies one. Output keys are added by the cases that print something.
  auto executed = [](const std::string& method, const std::string& app, const std::string& command,
                     const std::string& title, bool opensApp) {
    return json{{"status", "executed"}, {"method", method}, {"command", command},
                {"title", title},       {"app", app},       {"opens_app", opensApp}};
  };
  // A braced list of pairs such as {{"n", 3}} becomes a JSON object, here {"n": 3}, while
  // json::object() stands for no parameters at all.
  struct Case {
    const char* name;
    std::string app, command;
    json params;
    json expected;
  };
  // The number 3 fills the placeholder as bare text and comes back as the string "3". It would
  // parse as JSON, but only objects and arrays earn a parsed_output key.
  json withOutput = executed("command", "Workflow", "EchoIntent", "EchoIntent", false);
  withOutput["output"] = "3";
  // The parameter has a leading blank and a trailing newline, and the expected output has neither,
  // so this also pins the trimming of output before it is answered.
  json parsed = executed("command", "Notes", "CreateNoteIntent", "Create Note", true);
  parsed["output"] = "{\"id\": 7}";
  parsed["parsed_output"] = {{"id", 7}};
  // The missing bracket makes parsing fail, which must leave the plain output in place and add no
  // parsed_output, not turn the run into an error.
  json almostJson = executed("command", "Workflow", "EchoIntent", "EchoIntent", false);
  almostJson["output"] = "[1, 2";
  // Only a is passed, so {{a|1}} gives 40 and {{b|2}} falls back to its default, which prints
  // 40-2.
  json joined = executed("shell", "Workflow", "JoinIntent", "JoinIntent", false);
  joined["output"] = "40-2";
  // The "Pages" case has no row for its command either, yet answers app_not_installed, so the
  // installation check comes before the lookup. In the 'gone' case the NULL title is answered as
  // the command's id.
  const Case cases[] = {
      {"a category needs no application; a number output is no JSON", "Workflow", "EchoIntent", {{"n", 3}}, withOutput},
      {"a desktop entry's name is installed; the template wins over the action", "Notes", "CreateNoteIntent",
       {{"text", " {\"id\": 7}\n"}}, parsed},
      {"output that only starts like JSON", "Workflow", "EchoIntent", {{"n", "[1, 2"}}, almostJson},
      {"no output: the empty placeholder is no argument", "Workflow", "EchoIntent", "not an object",
       executed("command", "Workflow", "EchoIntent", "EchoIntent", false)},
      {"a shell template reads its parameters", "Workflow", "JoinIntent", {{"a", 40}}, joined},
      {"a failure answers its standard error", "Workflow", "FailIntent", json::object(),
       failed("Workflow", "FailIntent", "oops")},
      {"or its exit status", "Workflow", "QuietFailIntent", json::object(),
       failed("Workflow", "QuietFailIntent", "exit status 1")},
      {"a program that is not installed", "Workflow", "MissingIntent", {{"x", 1}},
       failed("Workflow", "MissingIntent", "program not found: vexa-no-such-program")},
      {"a template that is no command line", "Workflow", "BrokenIntent", json::object(),
       failed("Workflow", "BrokenIntent", "the template is not a command line: a double quote is not closed")},
      {"not installed", "Pages", "CreateNoteIntent", json::object(),
       {{"status", "unavailable"}, {"reason", "app_not_installed"}, {"app", "Pages"}, {"command", "CreateNoteIntent"}}},
      {"a name with a slash is never installed", "No/tes", "CreateNoteIntent", json::object(),
       {{"status", "unavailable"}, {"reason", "app_not_installed"}, {"app", "No/tes"}, {"command", "CreateNoteIntent"}}},
      {"nobody has the command", "Notes", "NopeIntent", json::object(),
       {{"error", "intent 'NopeIntent' not found for app 'Notes'. Use 'search' to find available intents."}}},
      {"an action whose entry is gone spells out the save call", "Notes", "gone", json::object(),
       {{"error", "No script template for Notes.gone and its desktop action did not run (cannot read " +
                      (applications() / "gone.desktop").string() +
                      "; run `quick_commands refresh`). Author one via `quick_commands save { app: \"Notes\", command: "
                      "\"gone\", template: \"<command line>\" }` \xE2\x80\x94 see the `vexa-extend-intents` skill for "
                      "the procedure (search-vs-run gap recovery)."},
        {"command", "gone"}, {"app", "Notes"}, {"title", "gone"},
        {"suggestion", "Use AX session to perform this action, then author a template via the vexa-extend-intents "
                       "skill so the next session can run it directly."}}},
  };
  // The check is a non-fatal one, so a failing case is reported by its name and the remaining
  // cases still run.
  for (const auto& c : cases) EXPECT_EQ(catalogue_.run(c.app, c.command, c.params), c.expected) << c.name;
}

// With no template stored for 'show', the catalogue row's entry file and action id are what get
// started.
TEST_F(IntentRun, AnActionWithoutATemplateStartsFromItsExecLine) {
  // There is no output key: the program is detached, so the answer only says that it was started.
  json expected{{"status", "executed"}, {"method", "desktop_action"}, {"command", "show"},
                {"title", "Show Note"}, {"app", "Notes"},               {"opens_app", true}};
  EXPECT_EQ(catalogue_.run("Notes", "show", json::object()), expected);
  // %i is the icon as two arguments, %c the name, %k the entry, %% a percent sign.
  EXPECT_EQ(standInArguments(), "--show\n--icon\nnotes\nNotes\n" + entry().string() + "\n100%\n");
}

// Values full of shell syntax arrive whole, and nothing they spell runs.
TEST_F(IntentRun, ParametersNeverBecomeCode) {
  // Most hostile values try to create this file, so its absence after the loop shows that none of
  // them was executed.
  const fs::path planted = home_.path() / "planted";
  // The values cover a command separator, both forms of command substitution, a mix of quotes,
  // backslash and newline, and a text that looks like an option.
  const std::string hostile[] = {"; touch " + planted.string(), "$(touch " + planted.string() + ")",
                                 "`touch " + planted.string() + "`", "a' b\" c\\ d\n; touch " + planted.string(),
                                 "-n"};
  for (const auto& value : hostile) {
    SCOPED_TRACE(value);
    // Saving under the same app and command replaces the previous template. The assertion is fatal
    // because otherwise the next run would use the template left from the step before.
    ASSERT_EQ(
        catalogue_.saveScript("Workflow", "Say", "printf '<%s>' {{v}} x{{v}}", TemplateLanguage::command)["status"],
        "saved");
    // printf repeats its format while arguments remain, so each argument appears in its own angle
    // brackets. For "-n" the output is <-n><x-n>; a value split at its blanks would show up as
    // extra brackets.
    EXPECT_EQ(catalogue_.run("Workflow", "Say", {{"v", value}})["output"], "<" + value + "><x" + value + ">");
    // The placeholder stands bare, in double quotes, in single quotes, glued to other text and
    // inside a comment with an unpaired apostrophe. Each quoting context needs its own handling
    // for the value to stay one word.
    ASSERT_EQ(catalogue_.saveScript("Workflow", "Say", "printf '<%s>' {{v}} \"{{v}}\" '{{v}}' x{{v}}y # it's {{v}}",
                                    TemplateLanguage::shell)["status"],
              "saved");
    // The first three positions must give the same word, and the glued one keeps its x and y; the
    // comment contributes nothing.
    std::string once = "<" + value + ">";
    EXPECT_EQ(catalogue_.run("Workflow", "Say", {{"v", value}})["output"], once + once + once + "<x" + value + "y>");
  }
  EXPECT_FALSE(fs::exists(planted));
}

// Entries in a folder of the test's: one action each for two applications,
// an entry whose listed action has no group, one without actions, a hidden
// one.
class CatalogueRefresh : public IntentRun {
 protected:
  // The base fixture has already put its three rows into the same database, so the tests can see
  // old rows disappear. The folder lies outside the home's applications folder, which keeps the
  // base's Notes entry out of the scan.
  CatalogueRefresh() {
    fs::create_directories(root_ / "sub");
    // The action named 'missing' has no group of its own; it must yield neither a row nor an
    // enumeration error.
    std::ofstream(root_ / "org.example.Mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Mail\nExec=mail\nActions=compose;missing;\n\n"
           "[Desktop Action compose]\nName=Compose Message\nExec=mail --compose\n";
    // This action has no Exec line and is kept because the entry is D-Bus-activatable. Its place
    // in a subfolder checks that the scan descends.
    std::ofstream(root_ / "sub/notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\nDBusActivatable=true\nActions=new-note\n\n"
           "[Desktop Action new-note]\nName=New Note\n";
    std::ofstream(root_ / "plain.desktop") << "[Desktop Entry]\nType=Application\nName=Plain\nExec=plain\n";
    // This entry has a complete action, so only Hidden=true can keep it out of the rows and the
    // counts.
    std::ofstream(root_ / "hidden.desktop")
        << "[Desktop Entry]\nType=Application\nName=Hidden\nExec=h\nHidden=true\nActions=a\n\n"
           "[Desktop Action a]\nName=A\nExec=h a\n";
  }

  std::string rows() {
    // Joining text with NULL gives NULL in SQL, hence the ifnull for parameter_names. SQLite
    // counts characters from 1, so the root's length plus 2 skips the root and its slash, leaving
    // paths such as sub/notes.desktop.
    return scalar(database(), "SELECT group_concat(app_name || '|' || intent_id || '|' || title || '|' || opens_app "
                              "|| '|' || has_parameters || '|' || ifnull(parameter_names, 'NULL') || '|' || "
                              "substr(bundle_path, " + std::to_string(root_.string().size() + 2) +
                                  "), ';') FROM (SELECT * FROM app_intents ORDER BY app_name, intent_id)");
  }

  // This must stay above refreshing_, whose options are built from it.
  const fs::path root_ = home_.path() / "fixture-applications";
  IntentCatalogue refreshing_{options({root_})};
};

TEST_F(CatalogueRefresh, RebuildsFromTheDesktopEntriesActions) {
  testing::LogCapture log;
  std::string templates = "SELECT group_concat(app_name || intent_id || script_template) FROM intent_scripts";
  // Opening first lets any set-up of the tables happen before the snapshot, so a later difference
  // can only come from the refresh.
  refreshing_.openDB();
  std::string before = scalar(database(), templates);
  // Mail, Notes and Plain make the 3 scanned entries, and the first two have actions, which makes
  // 2 metadata files. One usable action in each gives 2 intents.
  EXPECT_EQ(refreshing_.refreshCatalog(), (json{{"status", "refreshed"},
                                                {"total_intents", 2},
                                                {"app_bundles_scanned", 3},
                                                {"metadata_files_found", 2},
                                                {"enumeration_errors", 0}}));
  EXPECT_EQ(rows(), "Mail|compose|Compose Message|1|0|NULL|org.example.Mail.desktop;"
                    "Notes|new-note|New Note|1|0|NULL|sub/notes.desktop");
  // A rebuild replaces the catalogue rows only; stored templates must survive it unchanged.
  EXPECT_EQ(scalar(database(), templates), before);
  EXPECT_TRUE(log.contains("Refreshed catalog: apps=3 metadata_files=2 intents=2 errors=0"));

  // A second rebuild replaces the rows instead of adding to them.
  EXPECT_EQ(refreshing_.refreshCatalog()["total_intents"], 2);
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM app_intents"), "2");
}

TEST_F(CatalogueRefresh, AnEmptyCatalogueStartsOneAutomaticRebuild) {
  runSql(database(), "DELETE FROM app_intents");
  // Only this catalogue is allowed to rebuild itself when empty, so the rows deleted just above
  // are what trigger it.
  IntentCatalogue rebuilding(options({root_}, true));
  testing::LogCapture log;
  // An explicit rebuild racing the automatic one leaves each row once.
  std::thread explicitRebuild;
  {
    // The handle stays open while the other thread starts and five more opens follow, so opening
    // and rebuilding overlap. The block releases it before the join.
    auto db = rebuilding.openDB();
    explicitRebuild = std::thread([&rebuilding] { (void)rebuilding.refreshCatalog(); });
    for (int i = 0; i < 5; ++i) rebuilding.openDB();
  }
  // Both rebuilds must have ended before the rows are counted, and the thread must be joined while
  // the catalogue it refers to is still alive.
  explicitRebuild.join();
  rebuilding.waitForAutoRefresh();
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM app_intents"), "2");
  EXPECT_GE(occurrences(log.text(), "auto-refreshing catalog"), 1u);
  // Together with the total of 2 above, two distinct keys mean that neither rebuild left a
  // duplicate.
  EXPECT_EQ(scalar(database(), "SELECT count(DISTINCT app_name || intent_id) FROM app_intents"), "2");
}

TEST_F(IntentRun, BackfillEmbedsWhatHasNoEmbeddingYet) {
  std::vector<std::string> embedded;
  EmbeddingEngine engine([&](const std::string& text) -> std::optional<Embedding> {
    embedded.push_back(text);
    return Embedding{static_cast<float>(text.size()), 0.5f};
  });
  catalogue_.openDB();
  // Orphans are templates without a catalogue row of the same app and command. They are counted
  // from the database because opening may add templates beyond the fixture's own.
  const std::string orphans = scalar(
      database(), "SELECT count(*) FROM intent_scripts s LEFT JOIN app_intents a ON a.app_name = s.app_name AND "
                  "a.intent_id = s.intent_id WHERE a.intent_id IS NULL AND s.app_name != '__vexa__'");
  testing::LogCapture log;
  catalogue_.backfillEmbeddings(engine);
  // Catalogue rows are embedded before orphans, as the application, a colon and the title; a
  // missing title leaves the part after the colon empty.
  EXPECT_EQ(embedded[0], "Notes: Create Note");
  EXPECT_EQ(embedded[1], "Notes: Show Note");
  EXPECT_EQ(embedded[2], "Notes: ");  // a NULL title
  // An orphan has no title, so its text uses the humanized id: EchoIntent becomes Echo.
  EXPECT_EQ(std::count(embedded.begin(), embedded.end(), "Workflow: Echo"), 1);
  EXPECT_EQ(std::count(embedded.begin(), embedded.end(), "Notes: Create Note"), 1);  // the template it matches is not embedded
  for (const auto& text : embedded) EXPECT_EQ(text.find("__vexa__"), std::string::npos) << text;
  // Taking away the 3 catalogue rows must leave exactly the orphans.
  EXPECT_EQ(std::to_string(embedded.size() - 3), orphans);
  EXPECT_TRUE(log.contains("Backfilled " + std::to_string(embedded.size()) + " embeddings (catalog=3 orphan=" + orphans + ")"))
      << log.text();
  // Two floats of 4 bytes each are stored as 8 bytes.
  EXPECT_EQ(scalar(database(), "SELECT length(embedding) FROM app_intents WHERE intent_id = 'show'"), "8");
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM intent_scripts WHERE embedding IS NOT NULL AND "
                               "(app_name = '__vexa__' OR intent_id = 'CreateNoteIntent')"), "0");

  // Stored embeddings are not computed again.
  embedded.clear();
  // The capture still holds the first run's line, but that one says catalog=3, so it cannot
  // satisfy the check for zeros below.
  catalogue_.backfillEmbeddings(engine);
  EXPECT_TRUE(embedded.empty());
  EXPECT_TRUE(log.contains("Backfilled 0 embeddings (catalog=0 orphan=0)"));
}

}  // namespace
}  // namespace vexa::IntentRunner
