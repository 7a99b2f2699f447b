#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ax/applescript_error_map.h"
#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "embedding/embedding_engine.h"
#include "platform/fake/fake_workspace.h"
#include "platform/platform.h"
#include "tools/fake_tool_folder.h"
#include "tools/intent_catalog_schema.h"
#include "tools/intent_catalog_test_support.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

namespace fs = std::filesystem;
using platform::SystemTool;

// A catalogue in a private HOME, "osascript" and "shortcuts" pointing at the
// fake tool, and a workspace whose only application is "Notes".
class IntentRun : public ::testing::Test {
 protected:
  IntentRun()
      : fake_(home_.path() / "tools", {SystemTool::osascript, SystemTool::shortcuts}),
        workspace_(std::make_shared<platform::fake::FakeWorkspace>()), workspaceInstalled_(workspace_) {
    base::setBundleResourcesDirForTesting({});
    forgetDbPathForTesting();
    setAutoRefreshForTesting(false);
    fs::create_directories(database().parent_path());
    runSql(database(), std::string(kCreateAppIntents) + ";" + kCreateIntentScripts + ";" +
                            "INSERT INTO app_intents (app_name, intent_id, title, opens_app) VALUES "
                            "('Notes', 'CreateNoteIntent', 'Create Note', 1), ('Notes', 'ShowNoteIntent', NULL, 0);"
                            "INSERT INTO intent_scripts (app_name, intent_id, script_template) VALUES "
                            "('Notes', 'CreateNoteIntent', 'make note \"{{text|x}}\"'), "
                            "('Workflow', 'EchoIntent', 'return {{n}}');");
    for (const char* name : {"Notes", "No/tes"})
      workspace_->addInstalled({std::string("org.example.") + name, name, "", {}}, {});
  }
  ~IntentRun() override {
    setAutoRefreshForTesting(true);
    forgetDbPathForTesting();
  }

  fs::path database() const { return home_.path() / ".local/share/Vexa/app_intents.db"; }
  void tell(SystemTool tool, const std::string& out, const std::string& err, int status) {
    fake_.tell(tool, out, err, status);
  }
  // The argv of the tool's last run, and forgets it.
  std::vector<std::string> lastCall(SystemTool tool) {
    auto calls = fake_.calls(tool, true);
    return calls.empty() ? std::vector<std::string>{} : calls.front();
  }

  testing::ScopedTempHome home_;
  tools::FakeToolFolder fake_;
  platform::FakeSystemTools* tools_ = &fake_.tools();
  std::shared_ptr<platform::fake::FakeWorkspace> workspace_;
  platform::ScopedBackend<platform::Workspace> workspaceInstalled_;
};

TEST_F(IntentRun, AnswersEveryShapeOfResult) {
  const std::string denied = "execution error: Not authorized to send Apple events to Notes. (-1743)";
  const std::string templateSuggestion =
      "Use AX session instead, OR author + persist a new template via `quick_commands save { app, command, template "
      "}` (see the `vexa-extend-intents` skill for the full procedure).";
  struct Case {
    const char* name;
    std::string app, command;
    json params;
    std::string out, err;
    int status;
    json expected;
    std::vector<std::string> osascript, shortcuts;
  };
  const Case cases[] = {
      {"a category needs no application; a number output is no JSON", "Workflow", "EchoIntent", {{"n", 3}}, "3\n", "", 0,
       {{"status", "executed"}, {"method", "applescript"}, {"command", "EchoIntent"}, {"title", "EchoIntent"},
        {"app", "Workflow"}, {"opens_app", false}, {"output", "3"}},
       {"-e", "return 3"}, {}},
      {"a desktop entry's name is installed; the template wins over the App Intent", "Notes", "CreateNoteIntent",
       {{"text", "milk"}}, " {\"id\": 7}\n", "", 0,
       {{"status", "executed"}, {"method", "applescript"}, {"command", "CreateNoteIntent"}, {"title", "Create Note"},
        {"app", "Notes"}, {"opens_app", true}, {"output", "{\"id\": 7}"}, {"parsed_output", {{"id", 7}}}},
       {"-e", "make note \"milk\""}, {}},
      {"output that only starts like JSON", "Workflow", "EchoIntent", json::object(), "[1, 2", "", 0,
       {{"status", "executed"}, {"method", "applescript"}, {"command", "EchoIntent"}, {"title", "EchoIntent"},
        {"app", "Workflow"}, {"opens_app", false}, {"output", "[1, 2"}},
       {"-e", "return "}, {}},
      {"no output", "Workflow", "EchoIntent", "not an object", "", "", 0,
       {{"status", "executed"}, {"method", "applescript"}, {"command", "EchoIntent"}, {"title", "EchoIntent"},
        {"app", "Workflow"}, {"opens_app", false}},
       {"-e", "return "}, {}},
      {"a trailing error number becomes advice", "Notes", "CreateNoteIntent", json::object(), "", denied, 1,
       {{"error", "Script execution failed: " + AppleScriptErrorMap::messageFromOutput(denied, "Notes")},
        {"command", "CreateNoteIntent"}, {"app", "Notes"}, {"suggestion", templateSuggestion}},
       {"-e", "make note \"x\""}, {}},
      {"not installed", "Pages", "CreateNoteIntent", json::object(), "", "", 0,
       {{"status", "unavailable"}, {"reason", "app_not_installed"}, {"app", "Pages"}, {"command", "CreateNoteIntent"}},
       {}, {}},
      {"a name with a slash is never installed", "No/tes", "CreateNoteIntent", json::object(), "", "", 0,
       {{"status", "unavailable"}, {"reason", "app_not_installed"}, {"app", "No/tes"}, {"command", "CreateNoteIntent"}},
       {}, {}},
      {"nobody has the command", "Notes", "NopeIntent", json::object(), "", "", 0,
       {{"error", "intent 'NopeIntent' not found for app 'Notes'. Use 'search' to find available intents."}}, {}, {}},
      {"an App Intent without a template runs its reserved Shortcut", "Notes", "ShowNoteIntent", json::object(),
       "shown\n", "", 0,
       {{"status", "executed"}, {"method", "shortcut"}, {"command", "ShowNoteIntent"}, {"title", "ShowNoteIntent"},
        {"app", "Notes"}, {"opens_app", false}, {"output", "shown"}},
       {}, {"run", "_vexa_Notes_ShowNoteIntent"}},
      {"and without that Shortcut spells out the save call", "Notes", "ShowNoteIntent", json::object(), "", "nope", 1,
       {{"error",
         "No script template for Notes.ShowNoteIntent. Author one via `quick_commands save { app: \"Notes\", command: "
         "\"ShowNoteIntent\", template: \"<applescript>\" }` \xE2\x80\x94 see the `vexa-extend-intents` skill for the "
         "procedure (search-vs-run gap recovery)."},
        {"command", "ShowNoteIntent"}, {"app", "Notes"}, {"title", "ShowNoteIntent"},
        {"suggestion", "Use AX session to perform this action, then author a template via the vexa-extend-intents "
                       "skill so the next session can run it directly."}},
       {}, {"run", "_vexa_Notes_ShowNoteIntent"}},
  };
  for (const auto& c : cases) {
    tell(SystemTool::osascript, c.out, c.err, c.status);
    tell(SystemTool::shortcuts, c.out, c.err, c.status);
    EXPECT_EQ(run(c.app, c.command, c.params), c.expected) << c.name;
    EXPECT_EQ(lastCall(SystemTool::osascript), c.osascript) << c.name;
    EXPECT_EQ(lastCall(SystemTool::shortcuts), c.shortcuts) << c.name;
  }
}

TEST_F(IntentRun, WithoutAppleScriptTheStartFailureIsTheMessage) {
  tools_->programs.clear();
  tools_->missing = "AppleScript is not available on Linux";
  json result = run("Workflow", "EchoIntent", json::object());
  EXPECT_EQ(result["error"], "Script execution failed: AppleScript is not available on Linux");
}

// Bundles one level down are found and two levels down are not; JSON and
// binary metadata read alike; an unparsable file still counts.
class CatalogRefresh : public IntentRun {
 protected:
  CatalogRefresh() {
    root_ = home_.path() / "Applications";
    addBundle("Mail.app", "binary.actionsdata");
    addBundle("Utilities/Notes.app", "json.actionsdata");
    addBundle("Utilities/Deeper/Hidden.app", "json.actionsdata");
    addBundle("Broken.app", "broken.actionsdata");
    fs::create_directories(root_ / "Empty.app/Contents");
    setApplicationRootsForTesting({root_.string(), (home_.path() / "System/Applications").string()});
  }
  ~CatalogRefresh() override { setApplicationRootsForTesting({"/Applications", "/System/Applications"}); }

  void addBundle(const std::string& bundle, const std::string& fixture) {
    fs::path metadata = root_ / bundle / "Contents/Resources/Metadata.appintents";
    fs::create_directories(metadata);
    fs::copy_file(fs::path(VEXA_TEST_DATA_DIR) / "actionsdata" / fixture, metadata / "extract.actionsdata");
  }
  std::string rows(const std::string& where = "1") {
    return scalar(database(), "SELECT group_concat(app_name || '|' || intent_id || '|' || title || '|' || opens_app "
                              "|| '|' || has_parameters || '|' || ifnull(parameter_names, 'NULL') || '|' || "
                              "ifnull(fully_qualified_type, 'NULL'), ';') FROM (SELECT * FROM app_intents WHERE " +
                                  where + " ORDER BY app_name, intent_id)");
  }

  fs::path root_;
};

TEST_F(CatalogRefresh, RebuildsFromTheBundlesMetadata) {
  testing::LogCapture log;
  std::string templates = "SELECT group_concat(app_name || intent_id || script_template) FROM intent_scripts";
  openDB();
  std::string before = scalar(database(), templates);
  EXPECT_EQ(refreshCatalog(), (json{{"status", "refreshed"}, {"total_intents", 4}, {"app_bundles_scanned", 4},
                                    {"metadata_files_found", 3}, {"enumeration_errors", 0}}));
  EXPECT_EQ(rows(),
            "Mail|ComposeIntent|Compose Message|1|1|to,body|Mail.ComposeIntent;"
            "Notes|CreateNoteIntent|Create Note|0|1|text|NULL;"
            "Notes|NoNamesIntent|NoNamesIntent|0|1|NULL|NULL;"
            "Notes|NoTitleIntent|NoTitleIntent|0|0|NULL|NULL");
  EXPECT_EQ(scalar(database(), "SELECT bundle_path FROM app_intents WHERE app_name = 'Mail'"), (root_ / "Mail.app").string());
  EXPECT_EQ(scalar(database(), templates), before);
  EXPECT_TRUE(log.contains("Refreshed catalog: apps=4 metadata_files=3 intents=4 errors=0"));

  // A second rebuild replaces the rows instead of adding to them.
  EXPECT_EQ(refreshCatalog()["total_intents"], 4);
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM app_intents"), "4");
}

TEST_F(CatalogRefresh, AnEmptyCatalogueStartsOneAutomaticRebuild) {
  runSql(database(), "DELETE FROM app_intents");
  setAutoRefreshForTesting(true);
  testing::LogCapture log;
  // An explicit rebuild racing the automatic one leaves each row once.
  std::thread explicitRebuild;
  {
    auto db = openDB();
    explicitRebuild = std::thread([] { (void)refreshCatalog(); });
    for (int i = 0; i < 5; ++i) openDB();
  }
  explicitRebuild.join();
  waitForAutoRefresh();
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM app_intents"), "4");
  EXPECT_GE(occurrences(log.text(), "auto-refreshing catalog"), 1u);
  EXPECT_EQ(scalar(database(), "SELECT count(DISTINCT app_name || intent_id) FROM app_intents"), "4");
}

TEST_F(IntentRun, BackfillEmbedsWhatHasNoEmbeddingYet) {
  std::vector<std::string> embedded;
  auto& engine = EmbeddingEngine::shared();
  engine.setEmbedderForTesting([&](const std::string& text) -> std::optional<Embedding> {
    embedded.push_back(text);
    return Embedding{static_cast<float>(text.size()), 0.5f};
  });
  openDB();
  const std::string orphans = scalar(
      database(), "SELECT count(*) FROM intent_scripts s LEFT JOIN app_intents a ON a.app_name = s.app_name AND "
                  "a.intent_id = s.intent_id WHERE a.intent_id IS NULL AND s.app_name != '__vexa__'");
  testing::LogCapture log;
  backfillEmbeddings();
  EXPECT_EQ(embedded[0], "Notes: Create Note");
  EXPECT_EQ(embedded[1], "Notes: ");  // a NULL title
  EXPECT_EQ(std::count(embedded.begin(), embedded.end(), "Workflow: Echo"), 1);
  EXPECT_EQ(std::count(embedded.begin(), embedded.end(), "Notes: Create Note"), 1);  // the template it matches is not embedded
  for (const auto& text : embedded) EXPECT_EQ(text.find("__vexa__"), std::string::npos) << text;
  EXPECT_EQ(std::to_string(embedded.size() - 2), orphans);
  EXPECT_TRUE(log.contains("Backfilled " + std::to_string(embedded.size()) + " embeddings (catalog=2 orphan=" + orphans + ")"))
      << log.text();
  EXPECT_EQ(scalar(database(), "SELECT length(embedding) FROM app_intents WHERE intent_id = 'ShowNoteIntent'"), "8");
  EXPECT_EQ(scalar(database(), "SELECT count(*) FROM intent_scripts WHERE embedding IS NOT NULL AND "
                               "(app_name = '__vexa__' OR intent_id = 'CreateNoteIntent')"), "0");

  // Stored embeddings are not computed again.
  embedded.clear();
  backfillEmbeddings();
  EXPECT_TRUE(embedded.empty());
  EXPECT_TRUE(log.contains("Backfilled 0 embeddings (catalog=0 orphan=0)"));
  engine.setEmbedderForTesting(nullptr);
}

TEST(ActionsData, ReadsJsonThenPropertyLists) {
  for (const char* fixture : {"json.actionsdata", "binary.actionsdata"}) {
    auto parsed = parseActionsData(*base::readFile(fs::path(VEXA_TEST_DATA_DIR) / "actionsdata" / fixture));
    ASSERT_TRUE(parsed) << fixture;
    EXPECT_TRUE((*parsed)["actions"].is_object()) << fixture;
  }
  EXPECT_EQ(parseActionsData("[1, 2]"), std::nullopt);
  EXPECT_EQ(parseActionsData("{ not json"), std::nullopt);
  auto xml = parseActionsData(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>actions</key><dict/></dict></plist>");
  EXPECT_EQ(xml, (json{{"actions", json::object()}}));
}

}  // namespace
}  // namespace vexa::IntentRunner
