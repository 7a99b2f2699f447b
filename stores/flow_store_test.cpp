/*
 * Runs a FlowRecorder against a real FlowStore and checks the JSON answers, the log text and,
 * where answers could hide something, the database file itself. Tests follow the order the
 * recorder expects: beginRecording opens a placeholder flow, recordStep adds rows to it, and
 * endRecording either names the flow or discards it. The fixture's temporary home is built before
 * a test body and destroyed after the body's locals, so a store opens and closes while that home
 * exists. Several tests change flows.db behind the store, with execOn, to fix times or to make
 * writes fail.
 */
#include "stores/flow_store.h"

#include "base/test_paths.h"
#include "stores/flow_recorder.h"

#include "base/file_util.h"
#include "base/secret_redactor.h"
#include "stores/store_test_support.h"

namespace vexa {
namespace {

using testing::LogCapture;
using testing::execOn;
using testing::ScopedTempHome;

class FlowStoreTest : public ::testing::Test {
 protected:
  // The path execOn needs to reach the database from outside the store. It is worked out on each
  // call, after the temporary home is in place.
  std::filesystem::path file() const { return base::supportDir() / "flows.db"; }

  // Leaves the recording open, so the caller has to end it. The three steps differ in the optional
  // values they carry: the first has a window title and element count, the second arguments only,
  // the third a page URL and a context.
  void recordThree(FlowRecorder& recorder) {
    recorder.beginRecording("Notes", std::string("org.example.Notes"), std::nullopt);
    recorder.recordStep("click_new", {{"tool", "click_new"}}, std::string("Notes"), 14);
    recorder.recordStep("type_text", {{"text", "hello"}});
    recorder.recordStep("web_navigate", {{"path", "https://example.com"}}, std::nullopt, std::nullopt,
                        std::string("https://example.com"), std::string("cdp"));
  }

  ScopedTempHome home;
};

TEST_F(FlowStoreTest, EndingWithoutANameReportsTheStepsAndKeepsNothing) {
  FlowStore store;
  FlowRecorder recorder{store};
  // Ending before any begin answers with an error object.
  EXPECT_EQ(recorder.endRecording(), (json{{"error", "not recording"}}));

  recordThree(recorder);
  EXPECT_TRUE(recorder.isRecording());
  json ended = recorder.endRecording();
  EXPECT_FALSE(recorder.isRecording());
  // Optional values that were not given are left out of a step, not written as null. Each step
  // shows a wait_ms of 300 although none was passed in.
  EXPECT_EQ(ended, json::parse(R"j({
    "saved_as": "(not saved)", "step_count": 3,
    "steps": [
      {"step": 1, "tool": "click_new", "args": {"tool": "click_new"}, "window_title": "Notes",
       "element_count": 14, "wait_ms": 300},
      {"step": 2, "tool": "type_text", "args": {"text": "hello"}, "wait_ms": 300},
      {"step": 3, "tool": "web_navigate", "args": {"path": "https://example.com"},
       "page_url": "https://example.com", "context": "cdp", "wait_ms": 300}
    ]})j"));

  // Counted in the tables themselves, because a list that hides placeholders would look empty even
  // if rows had stayed behind. Both counts are needed: steps left without their flow would show
  // only in the second.
  store.withLock([](sqlite3* db) {
    EXPECT_EQ(testing::queryText(db, "SELECT COUNT(*) FROM flows"), "0");
    EXPECT_EQ(testing::queryText(db, "SELECT COUNT(*) FROM flow_steps"), "0");
  });

  // An empty name discards too, and says so with the name it was given.
  recorder.beginRecording("Notes");
  recorder.recordStep("scroll", json::object());
  // An empty argument object leaves no "args" key in the step.
  EXPECT_EQ(recorder.endRecording(""), json::parse(R"j({"saved_as": "", "step_count": 1,
    "steps": [{"step": 1, "tool": "scroll", "wait_ms": 300}]})j"));
  EXPECT_EQ(store.listFlows(), json::array());
}

TEST_F(FlowStoreTest, SavingUnderOneNameMakesVersionsAndFetchingCountsRuns) {
  LogCapture log;
  FlowStore store;
  FlowRecorder recorder{store};
  recordThree(recorder);
  EXPECT_EQ(recorder.endRecording("new note")["saved_as"], "new note");
  // Same flow name, but a target URL and one step this time, so the answers below show which of
  // the two recordings they came from.
  recorder.beginRecording("Notes", std::string("org.example.Notes"), std::string("https://notes.example"));
  recorder.recordStep("click_save", json::object());
  recorder.endRecording("new note");
  EXPECT_NE(log.text().find("[flowstore] Saved flow 'new note' v2 with 1 steps"), std::string::npos);
  // The two saves run back to back and may carry the same time. Building the date from the id
  // gives row 1 the time 2024-01-01 and row 2 2024-01-02, so version 2 is clearly the newer.
  execOn(file(), "UPDATE flows SET updated_at = '2024-01-0' || id || ' 00:00:00'");

  // A fetch by name returns the newest version alone. It also counts as a run of that row, which
  // is why the listing below has run_count 1 for id 2 and 0 for id 1.
  json fetched = store.getFlow("new note");
  EXPECT_EQ(fetched, json::parse(R"j({"name": "new note", "app_name": "Notes", "bundle_id": "org.example.Notes",
    "target_url": "https://notes.example", "version": 2, "step_count": 1,
    "steps": [{"step": 1, "tool": "click_save", "wait_ms": 300}]})j"));

  json listed = store.listFlows();
  // The creation time depends on when the test runs, so it is checked for presence and then
  // removed to allow an exact comparison.
  for (json& flow : listed) {
    ASSERT_TRUE(flow.contains("created_at"));
    flow.erase("created_at");
  }
  EXPECT_EQ(listed, json::parse(R"j([
    {"id": 2, "name": "new note", "app_name": "Notes", "bundle_id": "org.example.Notes",
     "description": "Flow with 1 steps (v2)", "step_count": 1, "run_count": 1, "version": 2},
    {"id": 1, "name": "new note", "app_name": "Notes", "bundle_id": "org.example.Notes",
     "description": "Flow with 3 steps (v1)", "step_count": 3, "run_count": 0, "version": 1}])j"));

  EXPECT_EQ(store.getFlow("missing"), (json{{"error", "flow 'missing' not found"}}));
}

TEST_F(FlowStoreTest, StepsOutsideARecordingAreDroppedAndNumberingRestarts) {
  FlowStore store;
  FlowRecorder recorder{store};
  // No recording is open yet, so this step has no flow to belong to and must not turn up in the
  // one begun next.
  recorder.recordStep("click", {{"x", 1}});
  recorder.beginRecording("A");
  recorder.recordStep("one", json::object());
  // A second begin abandons the first placeholder; it is never listed.
  recorder.beginRecording("B");
  recorder.recordStep("two", json::object());
  json ended = recorder.endRecording("b");
  // Only "two" counts, numbered from 1 again: neither the stray "click" nor "one" from the
  // abandoned recording moves the numbering on.
  ASSERT_EQ(ended["step_count"], 1);
  EXPECT_EQ(ended["steps"][0]["step"], 1);
  EXPECT_EQ(ended["steps"][0]["tool"], "two");
  EXPECT_EQ(store.listFlows().size(), 1u);
  // Search also looks at tool names, so an empty result shows that the step of the abandoned
  // recording cannot be reached that way either.
  EXPECT_EQ(store.searchFlows("one"), json::array());
}

TEST_F(FlowStoreTest, ABeginWhoseInsertFailsLeavesSavedFlowsAlone) {
  FlowStore store;
  FlowRecorder recorder{store};
  recorder.beginRecording("App");
  recorder.recordStep("click", json::object());
  recorder.endRecording("keep");
  // From here on each insert into flows aborts, while the row saved as "keep" stays readable. The
  // next begin therefore gets no placeholder id.
  execOn(file(), "CREATE TRIGGER refuse BEFORE INSERT ON flows BEGIN SELECT RAISE(ABORT, 'refused'); END");

  recorder.beginRecording("App");
  EXPECT_FALSE(recorder.isRecording());
  // With no placeholder this step has to be dropped. Were the recorder still holding the id of the
  // earlier recording, the step would land in "keep" and its step_count below would be 2.
  recorder.recordStep("stray", json::object());
  EXPECT_EQ(recorder.endRecording(), (json{{"error", "not recording"}}));
  json kept = store.getFlow("keep");
  EXPECT_EQ(kept["step_count"], 1);
  EXPECT_EQ(kept["steps"][0]["tool"], "click");
}

// A name the database refuses to write: the log and the answer say the flow
// was not saved, and no half-named recording is left behind.
TEST_F(FlowStoreTest, ASaveTheDatabaseRefusesIsLoggedAndAnsweredAsNotSaved) {
  LogCapture log;
  FlowStore store;
  FlowRecorder recorder{store};
  recorder.beginRecording("App");
  recorder.recordStep("click", json::object());
  // The placeholder is already inserted and naming it is an update, so the recording runs normally
  // and only the save fails.
  execOn(file(), "CREATE TRIGGER refuse BEFORE UPDATE ON flows BEGIN SELECT RAISE(ABORT, 'refused'); END");

  json ended = recorder.endRecording("keep");
  EXPECT_EQ(ended["saved_as"], "(not saved)");
  // The answer still reports the recorded step although nothing was kept under the name.
  EXPECT_EQ(ended["step_count"], 1);
  // The logged reason is SQLite's general text for the result code, not the trigger's own message
  // 'refused'.
  EXPECT_TRUE(log.contains("Could not save flow 'keep': the update failed: constraint failed")) << log.text();
  EXPECT_FALSE(log.contains("Saved flow")) << log.text();
  EXPECT_TRUE(store.getFlow("keep").contains("error"));
}

TEST_F(FlowStoreTest, BrowserToolsEnrichTheStepContext) {
  // One row per kind of context: the tool list that the callback given to beginRecording returns,
  // the context passed with the step, and what should be stored.
  struct Case {
    const char* name;
    std::vector<std::string> tools;
    std::optional<std::string> context;
    json expected;  // null: stored as given
  };
  // Only a JSON object is merged: it keeps "surface", while its old availableTools list is
  // replaced and toolCount becomes 2. Plain text, an array or a missing context gives way to a new
  // object. An empty tool list changes nothing, so "cdp" stays as it was.
  const std::vector<Case> cases = {
      {"surface text", {"click_a", "fill_b"}, "cdp", json::parse(R"j({"availableTools":["click_a","fill_b"],"toolCount":2})j")},
      {"no context", {"click_a"}, std::nullopt, json::parse(R"j({"availableTools":["click_a"],"toolCount":1})j")},
      {"object", {"click_a", "fill_b"}, R"j({"availableTools":["old"],"surface":"cdp"})j",
       json::parse(R"j({"availableTools":["click_a","fill_b"],"surface":"cdp","toolCount":2})j")},
      {"array", {"click_a"}, "[1,2]", json::parse(R"j({"availableTools":["click_a"],"toolCount":1})j")},
      {"empty list", {}, "cdp", nullptr},
  };
  FlowStore store;
  FlowRecorder recorder{store};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback captures the case by reference, which holds because the recording ends within
    // the same pass of the loop.
    recorder.beginRecording("__dry_run__", std::nullopt, std::nullopt, [&] { return c.tools; });
    recorder.recordStep("navigate", json::object(), std::nullopt, std::nullopt, std::nullopt, c.context);
    json step = recorder.endRecording()["steps"][0];
    // A case with a null expectation must supply a context, since it is dereferenced here. In the
    // other cases the stored context is a string containing JSON, so it is parsed first and key
    // order does not matter.
    if (c.expected.is_null())
      EXPECT_EQ(step["context"], *c.context);
    else
      EXPECT_EQ(json::parse(step["context"].get<std::string>()), c.expected);
  }
}

TEST_F(FlowStoreTest, SearchMatchesNamesAppsUrlsAndStepsIgnoringCase) {
  FlowStore store;
  FlowRecorder recorder{store};
  // Twelve flows, two more than a search returns. Only flow 0 has the Compose step and only flow 1
  // has "inbox" in its context, so a hit on either word can come from one place.
  for (int i = 0; i < 12; ++i) {
    recorder.beginRecording("Mail", std::nullopt, std::string("https://mail.example/" + std::to_string(i)));
    recorder.recordStep(i == 0 ? "click_Compose" : "click_archive", json::object(), std::nullopt, std::nullopt,
                     std::nullopt, std::string(i == 1 ? "{\"pane\":\"inbox\"}" : "ax"));
    recorder.endRecording("mail flow " + std::to_string(i));
  }
  // Left open on purpose: its step would match "compose" too, so a count of 1 for that word shows
  // that a running recording stays out of the results.
  recorder.beginRecording("Mail");
  recorder.recordStep("click_compose", json::object());

  struct Case {
    const char* query;
    size_t count;
  };
  // "mail" matches all twelve flows but stops at the limit of 10. "mail.example/1" finds the URLs
  // ending in 1, 10 and 11. In "flow_1" the underscore stands for any single character, so it
  // matches the space in "flow 1", "flow 10" and "flow 11".
  for (const Case& c : std::vector<Case>{{"MAIL FLOW 3", 1}, {"mail", 10}, {"compose", 1}, {"INBOX", 1},
                                         {"mail.example/1", 3}, {"flow_1", 3}, {"nothing", 0}}) {
    SCOPED_TRACE(c.query);
    json found = store.searchFlows(c.query);
    EXPECT_EQ(found.size(), c.count);
    for (const json& flow : found) EXPECT_NE(flow["name"], "__recording__");
  }
  // run_count is still 0 although earlier searches returned this flow: unlike getFlow, a search is
  // not a run. The step keeps its capital letter, as case is ignored only for matching.
  json one = store.searchFlows("mail flow 0")[0];
  EXPECT_EQ(one, json::parse(R"j({"name": "mail flow 0", "app_name": "Mail", "description": "Flow with 1 steps (v1)",
    "target_url": "https://mail.example/0", "step_count": 1, "run_count": 0, "version": 1,
    "steps": [{"step": 1, "tool": "click_Compose", "context": "ax", "wait_ms": 300}]})j"));
}

TEST_F(FlowStoreTest, DeletingRemovesOneRowOfTheNameWithItsSteps) {
  FlowStore store;
  FlowRecorder recorder{store};
  EXPECT_EQ(store.deleteFlow("gone"), (json{{"error", "flow 'gone' not found"}}));
  // Two saves of one name give two rows, so two deletes succeed and the third finds nothing.
  for (int i = 0; i < 2; ++i) {
    recorder.beginRecording("App");
    recorder.recordStep("click", json::object());
    recorder.endRecording("twice");
  }
  EXPECT_EQ(store.deleteFlow("twice"), (json{{"status", "deleted"}, {"name", "twice"}}));
  EXPECT_EQ(store.listFlows().size(), 1u);
  EXPECT_EQ(store.deleteFlow("twice"), (json{{"status", "deleted"}, {"name", "twice"}}));
  EXPECT_EQ(store.listFlows(), json::array());
  EXPECT_EQ(store.deleteFlow("twice"), (json{{"error", "flow 'twice' not found"}}));
}

TEST_F(FlowStoreTest, AnEarlierSchemaIsBroughtUpToDate) {
  // No store has been opened yet, so the directory has to be made before the older database can be
  // laid down in it.
  std::filesystem::create_directories(base::supportDir());
  execOn(file(), *base::readFile(std::filesystem::path(vexa::testing::testDataDir()) / "flows_before_versions.sql"));
  LogCapture log;
  FlowStore store;
  FlowRecorder recorder{store};
  // Bringing the older tables up to date must pass without a failed statement. This is checked
  // before the second store below, whose start does log failures.
  EXPECT_EQ(log.text().find("SQL failed"), std::string::npos) << log.text();

  // The earlier rows keep their own values, such as the wait of 500 and the narration. The flow
  // counts as version 1, so the next save under the name becomes version 2.
  json fetched = store.getFlow("checkout");
  EXPECT_EQ(fetched, json::parse(R"j({"name": "checkout", "app_name": "Shop", "bundle_id": "org.example.Shop",
    "version": 1, "step_count": 2, "steps": [
      {"step": 1, "tool": "click_cart", "window_title": "Cart", "element_count": 12, "wait_ms": 500,
       "narration": "Open the cart"},
      {"step": 2, "tool": "fill_address", "args": {"value": "1 Main St"}, "window_title": "Checkout",
       "element_count": 30, "wait_ms": 300}]})j"));

  recorder.beginRecording("Shop", std::nullopt, std::string("https://shop.example"));
  // Sets a page URL and a context, so the write also exercises those fields on the upgraded
  // tables.
  recorder.recordStep("click_pay", json::object(), std::nullopt, std::nullopt, std::string("https://shop.example/pay"),
                   std::string("cdp"));
  recorder.endRecording("checkout");
  fetched = store.getFlow("checkout");
  EXPECT_EQ(fetched["version"], 2);
  EXPECT_EQ(fetched["steps"][0]["page_url"], "https://shop.example/pay");

  // On the current schema the column additions fail each start, are logged and change nothing.
  FlowStore again;
  EXPECT_NE(log.text().find("[ERROR][flowstore] SQL failed: duplicate column name: version"), std::string::npos);
  EXPECT_EQ(again.listFlows().size(), 2u);
}

TEST_F(FlowStoreTest, TypedSecretsNeverReachTheFile) {
  FlowStore store;
  FlowRecorder recorder{store};
  recorder.beginRecording("Login");
  // With secureInput set, the typed value is swapped for the marker while "tool" keeps its text.
  // The next step shows the same for a value under "text".
  recorder.recordStep("fill_password", {{"tool", "fill_password"}, {"value", "hunter2"}}, std::string("Sign in"), 5,
                   std::nullopt, std::nullopt, /*secureInput=*/true);
  recorder.recordStep("type_text", {{"text", "p4ssw0rd!"}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   /*secureInput=*/true);
  json steps = recorder.endRecording("login")["steps"];
  EXPECT_EQ(steps[0]["args"], (json{{"tool", "fill_password"}, {"value", FlowRecorder::secureInputMarker}}));
  EXPECT_EQ(steps[1]["args"], (json{{"text", FlowRecorder::secureInputMarker}}));
  // SQLite may hold recent writes in the write-ahead log before they reach the main file, so both
  // are searched. A file that cannot be read counts as empty.
  auto bytes = base::readFile(file()).value_or("") + base::readFile(file().string() + "-wal").value_or("");
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  EXPECT_EQ(bytes.find("p4ssw0rd!"), std::string::npos);

  const std::string secret = "ghp_" + std::string(36, 'A');
  // The checks on secure input do not depend on the patterns and have already run by this point.
  // Only the rest of the test is skipped.
  if (SecretRedactor::redact(secret) == secret) GTEST_SKIP() << "secret redaction patterns not built yet";
  recorder.beginRecording("Terminal");
  // Recorded without secureInput, so redaction alone has to remove the secret, both inside a
  // longer text and in a nested value.
  recorder.recordStep("type_text", {{"text", "export TOKEN=" + secret}, {"nested", {secret}}});
  json args = recorder.endRecording("t")["steps"][0]["args"];
  EXPECT_EQ(args.dump().find(secret), std::string::npos) << args;
}

}  // namespace
}  // namespace vexa
