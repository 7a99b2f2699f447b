/*
 * Tests the routing of requests from the example phrases to a proposed step or a started session,
 * and the choice of the default browser. The fixture gives each test its own HOME and a catalogue
 * there, while a test embedder supplies the vectors, so that the scores are known in advance. Its
 * classify() helper answers tool calls with a prepared result and records them, which lets a test
 * check both the answer and whether a session was asked for. The phrase cache is shared by the
 * whole process, so tests fill it themselves and the fixture empties it afterwards.
 */
#include "tools/intent_classifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "embedding/embedding_engine.h"
#include "embedding/vexa_catalog.h"
#include "filter/response_filter.h"
#include "tools/embedding_test_support.h"
#include "tools/intent_catalogue.h"
#include "tools/intent_catalogue_schema.h"
#include "tools/intent_catalogue_test_support.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::axes;
using testing::hashedUnitVector;

const fs::path kMimeApps = fs::path(vexa::testing::testDataDir()) / "mimeapps";

// A private HOME with a catalogue but no seed, no XDG_CONFIG_HOME, and the
// shared phrase cache emptied after each test.
class IntentClassifierTest : public ::testing::Test {
 protected:
  IntentClassifierTest() { base::setBundleResourcesDirForTesting({}); }
  // The body of the destructor runs before the members are destroyed, so the engine is still there
  // to be used.
  ~IntentClassifierTest() override {
    IntentClassifier::cacheStrategies(unloaded_);  // not ready: an empty cache
  }

  fs::path database() const { return home_.path() / ".local/share/Vexa/app_intents.db"; }
  // Commands of one application, each with its stored vector.
  void addCommands(const std::string& sql) {
    // SQLite creates a missing file but not its folder, so the folder has to exist before the
    // first statement runs.
    fs::create_directories(database().parent_path());
    IntentRunner::runSql(database(), std::string(IntentRunner::kCreateAppIntents) + ";" + IntentRunner::kCreateIntentScripts);
    // A fatal assertion in a helper leaves only the helper; the calling test goes on and is still
    // reported as failed.
    ASSERT_TRUE(catalogue_.openDB());
    IntentRunner::runSql(database(), "ALTER TABLE app_intents ADD COLUMN embedding BLOB;" + sql);
  }

  // A classifier is built for each call, so a change made through use() counts from the next
  // request. Tool calls are recorded in calls_ and answered with whatever sessionResult_ holds at
  // that moment.
  json classify(const std::string& request) {
    return IntentClassifier(catalogue_, *engine_, filter_)
        .classify(request, [this](const std::string& name, const json& arguments) {
          calls_.push_back({{"name", name}, {"arguments", arguments}});
          return sessionResult_;
        });
  }

  // The engine classify() embeds the request with: not ready until a test
  // hands it an embedder's.
  EmbeddingEngine& use(testing::TestEmbedder& embedder) { return *(engine_ = &embedder.engine()); }

  // Never loaded, so it embeds nothing. It is declared before engine_ and filter_, which refer to
  // it from their initialisers.
  EmbeddingEngine unloaded_;
  EmbeddingEngine* engine_ = &unloaded_;
  // The session's scan is filtered without a model, whichever engine classifies.
  const ResponseFilter::Filter filter_{
      ResponseFilter::servicesWith(unloaded_, DOMClassifierHost::shared(), VexaCatalog::shared())};
  testing::ScopedTempHome home_;
  testing::ScopedEnvironmentVariable configHome_{"XDG_CONFIG_HOME", std::nullopt};
  // Must stay below home_: members are initialised in the order of declaration, and database()
  // reads home_.
  IntentCatalogue catalogue_{{.folder = database().parent_path(), .rebuildsWhenEmpty = false}};
  json sessionResult_ = {{"status", "started"}, {"app", "stand-in"}};
  std::vector<json> calls_;
};

// Spelled out again instead of shared with the classifier, so a changed wording there makes the
// tests fail.
json notReady(const std::string& request) {
  return {{"status", "ready"},
          {"message", "No app specified. Describe what app or website you want to use."},
          {"hint", "Call session { action: \"start\", app_name: \"...\", intent: \"" + request +
                       "\" } or web { action: \"scan\", intent: \"" + request + "\" }"}};
}

// Walks through the causes of the not-ready answer in turn: an engine that is not ready, a ready
// engine with an empty cache, and a request that cannot be embedded although the phrases are
// cached.
TEST_F(IntentClassifierTest, IsNotReadyUntilThePhrasesAreEmbedded) {
  testing::LogCapture log;
  IntentClassifier::warmUp(unloaded_);  // the engine is not ready: nothing happens
  // Gives a task posted by mistake the time to write its log line, whose absence is checked below.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(classify("check my inbox"), notReady("check my inbox"));
  EXPECT_EQ(log.text().find("intent-router"), std::string::npos) << log.text();

  testing::TestEmbedder embedder;
  EmbeddingEngine& engine = use(embedder);
  EXPECT_EQ(classify("check \"my\" inbox"), notReady("check \"my\" inbox"));  // ready, but nothing cached yet
  // One of the 215 phrases fails and is skipped, which leaves the 214 in the expected log line.
  embedder.fail("open maps");
  IntentClassifier::warmUp(engine);
  // Waits at most 500 times 10 ms, about five seconds. The line is logged after the list is
  // published, so once it appears the next classification sees the cache.
  for (int i = 0; i < 500 && !log.contains("Cached"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.contains("[intent-router] Cached 214 strategy embeddings")) << log.text();
  embedder.fail("cannot embed this");
  EXPECT_EQ(classify("cannot embed this"), notReady("cannot embed this"));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(IntentClassifierTest, WebPhrasesProposeAWebStepInTheDefaultBrowser) {
  // Gives the request the very vector of "open a webpage", so that phrase matches it exactly. Its
  // strategy has no address, which leads to a scan instead of a navigation.
  testing::TestEmbedder embedder({{"show me what is on this page", hashedUnitVector("open a webpage")}});
  EmbeddingEngine& engine = use(embedder);
  IntentClassifier::cacheStrategies(engine);
  EXPECT_EQ(classify("watch netflix"),
            (json{{"next_step",
                   {{"tool", "web"},
                    {"args", {{"action", "navigate"}, {"path", "https://www.netflix.com"}, {"browser", "chrome"}}}}}}));
  EXPECT_EQ(classify("look at pull requests on github")["next_step"]["args"]["path"], "https://github.com/pulls");
  // The scan carries the request, not the phrase it matched.
  EXPECT_EQ(classify("show me what is on this page"),
            (json{{"next_step",
                   {{"tool", "web"},
                    {"args",
                     {{"action", "scan"}, {"intent", "show me what is on this page"}, {"browser", "chrome"}}}}}}));
  EXPECT_TRUE(calls_.empty());
}

// Tool threads classify while a warm-up publishes the phrases again: each
// reader keeps the list it took, and every answer is whole.
TEST_F(IntentClassifierTest, ClassifiesOnToolThreadsWhileThePhrasesArePublishedAgain) {
  testing::TestEmbedder embedder;
  EmbeddingEngine& engine = use(embedder);
  IntentClassifier::cacheStrategies(engine);
  // Taken before the threads start, as the one answer that all their classifications have to
  // equal.
  const json expected = classify("watch netflix");
  ASSERT_TRUE(expected.contains("next_step")) << expected;
  const IntentClassifier classifier(catalogue_, engine, filter_);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      // Four threads make 80 classifications in all while the main thread publishes three times.
      // The empty tool function is never called, because this request matches a web phrase.
      for (int i = 0; i < 20; ++i)
        if (classifier.classify("watch netflix", {}) != expected) ++wrong;
    });
  for (int i = 0; i < 3; ++i) IntentClassifier::cacheStrategies(engine);
  // All threads are joined before the count is read and before the locals they refer to go away.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
}

// Scores are exact: the request vectors and the stored command vectors lie
// on axes that the hashed vectors of all other texts leave at zero.
TEST_F(IntentClassifierTest, ApplicationPhrasesProposeConfidentQuickCommandsElseStartASession) {
  // CreateNoteIntent has a catalogue row and a template, with the vector on the row. The other
  // three commands of Notes exist only as templates and carry their own vectors. The stored values
  // 1, 0.5, 0.25 and 0.125 on the first axis fix the ranking.
  addCommands(
      "INSERT INTO app_intents (app_name, intent_id, title, opens_app, parameter_names, embedding) VALUES "
      "('Notes', 'CreateNoteIntent', 'Create Note', 1, 'title,body', " + testing::blobLiteral(axes({1})) + "),"
      "('Calculator', 'AddIntent', 'Add', 0, NULL, " + testing::blobLiteral(axes({1})) + ");"
      "INSERT INTO intent_scripts (app_name, intent_id, script_template, language, embedding) VALUES "
      "('Notes', 'CreateNoteIntent', '{{title}} {{body}}', 'command', NULL),"
      "('Calculator', 'AddIntent', 'add', 'command', NULL),"
      "('Notes', 'ArchiveNoteIntent', 'archive {{note}} {{folder|x}} {{note}}', 'command', " + testing::blobLiteral(axes({0.5f})) + "),"
      "('Notes', 'ListNotesIntent', 'list', 'command', " + testing::blobLiteral(axes({0.25f})) + "),"
      "('Notes', 'CountNotesIntent', 'count', 'command', " + testing::blobLiteral(axes({0.125f})) + ")");
  // The first axis sets the score of the commands and the other three choose the phrase. "a note
  // to self" scores 0.7 against "create a note" on the second axis, and on the first 0.71 against
  // CreateNoteIntent, 0.355 against ArchiveNoteIntent and 0.1775 against ListNotesIntent.
  // CountNotesIntent, with 0.08875, is fourth and falls to the limit of three.
  testing::TestEmbedder embedder({
      {"open notes", axes({0, 0, 0, 1})},
      {"open mail", axes({0, 0, 0, 1})},
      {"notes or mail", axes({0, 0, 0, 1})},
      {"create a note", axes({0, 1})},
      {"do a calculation", axes({0, 0, 1})},
      {"a note, barely", axes({0.7f, 0.714f})},
      {"a note to self", axes({0.71f, 0.7f})},
      {"add two numbers", axes({0.8f, 0, 0.6f})},
  });
  EmbeddingEngine& engine = use(embedder);
  IntentClassifier::cacheStrategies(engine);
  const json createNote = {
      {"tool", "quick_commands"},
      {"args", {{"action", "run"}, {"app", "Notes"}, {"command", "CreateNoteIntent"}, {"params", {{"title", ""}, {"body", ""}}}}},
      {"title", "Create Note"}};
  // The names come from the placeholders of the template: "note" appears twice but is listed once,
  // and "folder" is listed without the part after the bar. The title is made from the command's
  // id, as there is no catalogue row to supply one.
  const json archiveNote = {
      {"tool", "quick_commands"},
      {"args", {{"action", "run"}, {"app", "Notes"}, {"command", "ArchiveNoteIntent"}, {"params", {{"note", ""}, {"folder", ""}}}}},
      {"title", "Archive Note"}};
  // The template has no placeholder, so the step has no "params" key at all.
  const json listNotes = {{"tool", "quick_commands"},
                          {"args", {{"action", "run"}, {"app", "Notes"}, {"command", "ListNotesIntent"}}},
                          {"title", "List Notes"}};
  const json addNumbers = {{"tool", "quick_commands"},
                           {"args", {{"action", "run"}, {"app", "Calculator"}, {"command", "AddIntent"}}},
                           {"title", "Add"}};
  // Copies sessionResult_ when it is called, so the table below is built from the first prepared
  // answer and not from the error set later on.
  auto started = [&](const char* phrase, double confidence) {
    json result = sessionResult_;
    result["matched_intent"] = phrase;
    result["confidence"] = confidence;
    return result;
  };
  // Computed rather than written as 1, since the product of a rounded unit vector with itself may
  // differ slightly from it.
  const float self = EmbeddingEngine::dot(hashedUnitVector("check my inbox"), hashedUnitVector("check my inbox"));
  // Without a sessionApp the case expects no tool call at all; an empty logLine leaves the log
  // unchecked.
  struct Case {
    const char* name;
    std::string request;
    json expected;
    std::optional<std::string> sessionApp;  // the application session start was asked for
    std::string logLine;
  };
  // In the tie, "open notes" and "open mail" both score 1 and the earlier row decides for Notes.
  // That request lies on the fourth axis, where the stored commands are zero, so no command is
  // confident and a session starts.
  const Case cases[] = {
      {"an exact phrase; nothing to propose in Mail", "check my inbox",
       started("check my inbox", base::readableNumber(self)), "Mail", ""},
      {"a tie goes to the earlier row", "notes or mail", started("open notes", 1.0), "Notes",
       "Intent 'notes or mail' matched 'open notes' (score: 1)"},
      {"a first command at 0.7 is not enough", "a note, barely", started("create a note", base::readableNumber(0.714f)),
       "Notes", "Intent 'a note, barely' matched 'create a note' (score: 0.714)"},
      {"at 0.71 the three best are proposed", "a note to self",
       {{"next_step", createNote}, {"alternatives", {archiveNote, listNotes}}}, std::nullopt,
       "Intent 'a note to self' matched 'create a note' (score: 0.7)"},
      {"one command: no alternatives", "add two numbers", {{"next_step", addNumbers}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    calls_.clear();
    testing::LogCapture log;
    EXPECT_EQ(classify(c.request), c.expected) << c.name;
    if (c.sessionApp) {
      // Fatal, because the next line reads the first element.
      ASSERT_EQ(calls_.size(), 1u) << c.name;
      EXPECT_EQ(calls_[0], (json{{"name", "session_start"}, {"arguments", {{"app_name", *c.sessionApp}}}})) << c.name;
    } else {
      EXPECT_TRUE(calls_.empty()) << c.name;
    }
    if (!c.logLine.empty()) {
      EXPECT_TRUE(log.contains("[intent-router] " + c.logLine)) << log.text();
    }
  }

  // Whatever session start answers is annotated the same way.
  sessionResult_ = {{"error", "Application 'Mail' is not running"}};
  EXPECT_EQ(classify("check my inbox"),
            (json{{"error", "Application 'Mail' is not running"},
                  {"matched_intent", "check my inbox"},
                  {"confidence", base::readableNumber(self)}}));
}

// Each case installs up to two mimeapps.list files in the private HOME and asks for the browser
// again, so the test also shows that an answer is not kept from one call to the next.
TEST_F(IntentClassifierTest, DefaultBrowserIsTheHttpsHandlerOfTheUsersMimeAppsList) {
  struct Case {
    const char* name;
    const char* configList;  // in ~/.config
    const char* dataList;    // in $XDG_DATA_HOME/applications
    const char* expected;
  };
  const Case cases[] = {
      {"no list: the browser this system drives", nullptr, nullptr, "chrome"},
      {"Chrome in any letter case", "chrome_mixed_case.list", nullptr, "chrome"},
      {"Chromium counts as Chrome", "chromium.list", nullptr, "chrome"},
      {"the first id of the defaults; the type in any case", "firefox_first.list", nullptr, "firefox"},
      {"\"arc\" inside another word", "search_words.list", nullptr, "arc"},
      {"none of the words: the id without .desktop", "other_browser.list", nullptr, "org.qutebrowser.qutebrowser"},
      {"a list without a default: the next list", "no_default.list", "other_browser.list", "org.qutebrowser.qutebrowser"},
      {"the config list comes first", "chromium.list", "brave.list", "chrome"},
      {"the data list alone", nullptr, "brave.list", "brave"},
  };
  const fs::path config = home_.path() / ".config", data = home_.path() / ".local/share/applications";
  for (const auto& c : cases) {
    // Both folders are removed for each case, so no list is left over from the one before;
    // copy_file would also refuse to overwrite an existing file.
    fs::remove_all(config);
    fs::remove_all(data);
    for (auto [list, folder] : {std::pair{c.configList, config}, std::pair{c.dataList, data}}) {
      if (!list) continue;
      fs::create_directories(folder);
      fs::copy_file(kMimeApps / list, folder / "mimeapps.list");
    }
    EXPECT_EQ(IntentClassifier::defaultBrowser(), c.expected) << c.name;
  }

  // $XDG_CONFIG_HOME takes the place of ~/.config.
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(kMimeApps / "brave.list", elsewhere / "mimeapps.list");
  // Replaces the fixture's unset variable until the end of the test.
  testing::ScopedEnvironmentVariable configHome("XDG_CONFIG_HOME", elsewhere.string());
  EXPECT_EQ(IntentClassifier::defaultBrowser(), "brave");
}

// The order is part of the behaviour, since an earlier phrase wins a tie. The 93 web phrases take
// the indexes 0 to 92 and the 122 application phrases 93 to 214, and the checks sit on both sides
// of that border and at both ends.
TEST(IntentClassifierPhrases, KeepTheirOrderAndStrategies) {
  auto phrases = IntentClassifier::strategyPhrases();
  ASSERT_EQ(phrases.size(), 215u);
  size_t web = 0;
  // The bool adds 1 for a web strategy and 0 for an application.
  for (const auto& row : phrases) web += std::holds_alternative<IntentClassifier::Web>(row.strategy);
  EXPECT_EQ(web, 93u);
  EXPECT_EQ(phrases[0].phrase, "find my orders on amazon");
  EXPECT_EQ(phrases[92].phrase, "speed test");
  EXPECT_EQ(phrases[93].phrase, "create a note");
  EXPECT_EQ(std::get<IntentClassifier::App>(phrases[93].strategy).name, "Notes");
  EXPECT_EQ(phrases[214].phrase, "start a chatgpt conversation");
  EXPECT_EQ(std::get<IntentClassifier::App>(phrases[214].strategy).name, "ChatGPT");
}

}  // namespace
}  // namespace vexa
