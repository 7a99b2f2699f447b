/*
 * Runs the code index through its C functions, with a temporary home for the files and a stub
 * embedder in place of a model. The fixture owns one handle; its helpers write small source trees,
 * start jobs and poll the status until a job has ended. Starting a job returns before its work is
 * done, so a test waits for the job before it checks what the job left. Results are checked in the
 * returned JSON, in the index file read back from disk and in the texts the stub recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "base/test_support.h"
#include "plim/code_index.h"
#include "plim/index_file.h"
#include "plim/search.h"
#include "plim/plim.h"
#include "plim/test_embedder.h"

namespace plim {
namespace {

using vexa::json;
namespace fs = std::filesystem;

// Frees the returned text once it is copied, so no caller has to. A null becomes "<null>", which
// is not JSON: status() and search() then throw while parsing instead of passing with an empty
// value.
std::string take(char* text) {
  std::string out = text ? text : "<null>";
  vexa_string_free(text);
  return out;
}

// Keeps the order of the hits, so comparing the names checks the ranking as well.
std::vector<std::string> hitNames(const json& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h["name"]);
  return out;
}

// An ofstream creates no folders, so the parents have to exist first.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// TearDown closes the handle before the members are destroyed, and closing lets a running job
// finish. The temporary home and the stub therefore outlive any job that uses them.
class CodeIndexTest : public ::testing::Test {
 protected:
  // Opening reads nothing yet: the file is looked for at the first status or search, or when a job
  // needs it.
  void SetUp() override { index_ = vexa_code_index_open(indexPath().c_str()); }
  void TearDown() override { vexa_code_index_close(index_); }

  fs::path indexPath() const { return home_.path() / "support" / "code_index.bin"; }

  // A fresh handle on the same file, as after a restart of the process.
  void restart() {
    // Closing first waits for a job still at work, so the new handle cannot meet a file that the
    // old one is about to replace.
    vexa_code_index_close(index_);
    index_ = vexa_code_index_open(indexPath().c_str());
  }

  json status() { return json::parse(take(vexa_code_index_status(index_))); }

  // A null project means no filter.
  json search(const char* query, int32_t limit = 10, const char* project = nullptr) {
    return json::parse(take(vexa_code_search(index_, query, limit, project)));
  }

  // The keys of `files` are paths relative to the project's folder. A second call with the same
  // name overwrites the files it lists and leaves the others. The returned root is also the path
  // the index reports for the project.
  fs::path project(const std::string& name, const std::map<std::string, std::string>& files) {
    fs::path root = home_.path() / "src" / name;
    fs::create_directories(root);
    for (const auto& [file, text] : files) writeFile(root / file, text);
    return root;
  }

  // The tests count three symbols here: the function, the class and its method. Only the function
  // has a docstring.
  fs::path configProject() {
    return project("config", {{"config.py",
                               "def load_config(path):\n"
                               "    \"\"\"Load the configuration file.\"\"\"\n"
                               "    return open(path).read()\n"
                               "\n"
                               "class UserStore:\n"
                               "    def get_user(self, user_id):\n"
                               "        return None\n"}});
  }

  // Returns the status that first showed the job ended. Its index fields already reflect that job,
  // because status() reads the job's record before the index. At the deadline it records a failure
  // and returns the last status, so a stuck job does not hang the loop.
  json waitForJob() {
    // Generous: a loaded machine may take many times the usual second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      json s = status();
      if (s["background_indexing"]["status"] != "indexing") return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "index job did not end";
    return status();
  }

  json indexAndWait(const fs::path& folder, const char* name) {
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. After
    // a refused start the wait returns at once with the record of the job before.
    EXPECT_EQ(vexa_code_index_folder(index_, folder.c_str(), name), 0);
    return waitForJob();
  }

  vexa::testing::ScopedTempHome home_;
  testing::ScopedStubEmbedder embedder_;
  // Numbers the files added to the model folder, so that each one gets a new name.
  int models_ = 0;
  vexa_code_index* index_ = nullptr;
};

TEST_F(CodeIndexTest, FreshProcessHasNoIndex) {
  // Compares the raw text, which also pins the key order: the JSON library sorts object keys.
  EXPECT_EQ(take(vexa_code_index_status(index_)),
            R"({"background_indexing":{"status":"idle"},"status":"not indexed","total_symbols":0})");
  // The query is embedded before the index is looked up, so this error appears only while the
  // embedder works.
  EXPECT_EQ(search("anything"), json({{"error", "no index available, run code index first"}}));
  EXPECT_EQ(vexa_code_search(index_, nullptr, 10, nullptr), nullptr);
  // The byte C3 opens a two-byte UTF-8 sequence and "(" cannot continue it.
  EXPECT_EQ(vexa_code_search(index_, "\xC3(", 10, nullptr), nullptr);
  vexa_string_free(nullptr);
}

TEST_F(CodeIndexTest, RefusesAMissingHandleOrPath) {
  EXPECT_EQ(vexa_code_index_open(nullptr), nullptr);
  EXPECT_EQ(vexa_code_index_open(""), nullptr);
  EXPECT_EQ(vexa_code_index_open("/tmp/\xFF"), nullptr);
  // The folder and project are valid here, so only the null handle can cause the refusal.
  EXPECT_EQ(vexa_code_index_folder(nullptr, configProject().c_str(), "p"), -1);
  EXPECT_EQ(vexa_code_index_status(nullptr), nullptr);
  EXPECT_EQ(vexa_code_search(nullptr, "load", 10, nullptr), nullptr);
  vexa_code_index_close(nullptr);
}

// Each row has one thing wrong and the rest valid, so a -1 can be traced to that one check. The
// checks come before startJob, which is why the record must still read idle.
TEST_F(CodeIndexTest, RefusesBadStartsWithoutTouchingTheState) {
  fs::path folder = configProject();
  std::string file = (folder / "config.py").string();
  std::string missing = (folder / "missing").string();
  struct Case {
    const char* name;
    const char* folder;
    const char* project;
    bool ready;
  } cases[] = {
      {"null folder", nullptr, "p", true},
      {"null project", folder.c_str(), nullptr, true},
      {"folder not UTF-8", "/tmp/\xFF", "p", true},
      {"project not UTF-8", folder.c_str(), "\xC3(", true},
      {"regular file", file.c_str(), "p", true},
      {"missing folder", missing.c_str(), "p", true},
      {"embedder not ready", folder.c_str(), "p", false},
  };
  for (const auto& c : cases) {
    embedder_.setReady(c.ready);
    EXPECT_EQ(vexa_code_index_folder(index_, c.folder, c.project), -1) << c.name;
    EXPECT_EQ(status()["background_indexing"], json({{"status", "idle"}})) << c.name;
  }
  embedder_.setReady(false);
  // There is no index either, but the embedding fails first and its error is the one reported.
  EXPECT_EQ(search("load"), json({{"error", "embed query failed: embed engine not initialised"}}));
}

TEST_F(CodeIndexTest, IndexesInTheBackgroundOneJobAtATime) {
  fs::path folder = configProject();
  // Held before the start, so the job cannot finish before the second start and the status are
  // checked.
  embedder_.hold();
  ASSERT_EQ(vexa_code_index_folder(index_, folder.c_str(), "cfg"), 0);
  // The record is claimed inside the first call, so this is refused even if the work thread has
  // not begun. The different project name makes no difference.
  EXPECT_EQ(vexa_code_index_folder(index_, folder.c_str(), "other"), -2);
  EXPECT_EQ(status()["background_indexing"], json({{"status", "indexing"}, {"project", "cfg"}}));
  embedder_.release();

  json done = waitForJob();
  EXPECT_EQ(done["background_indexing"],
            json({{"status", "completed"}, {"project", "cfg"}, {"symbols", 3}}));
  EXPECT_EQ(done["total_symbols"], 3);
  EXPECT_EQ(done["embed_dim"], 768);
  EXPECT_EQ(done["version"], 1);
  EXPECT_EQ(done["projects"],
            json::parse(R"([{"path":")" + folder.string() + R"(","project":"cfg","symbols":3}])"));
  // The embedded text is the project, ": ", the name, the natural name and the doc, here "function
  // load config" as the natural name. With an empty doc it ends in a space.
  EXPECT_THAT(embedder_.embedded(),
              ::testing::Contains("cfg: load_config function load config Load the configuration file."));

  json hits = search("load config");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["name"], "load_config");
  EXPECT_EQ(hits[0]["file"], "config.py");
  EXPECT_EQ(hits[0]["line"], 1);
  EXPECT_EQ(hits[0]["project_path"], folder.string());
  EXPECT_EQ(hits[0]["doc"], "Load the configuration file.");
  EXPECT_EQ(search("user", 1).size(), 1u);
  // A limit below 1 stands for 10, so all three symbols come back.
  EXPECT_EQ(search("user", 0).size(), 3u);
  EXPECT_EQ(search("user", 10, "cfg").size(), 3u);
  // A project that is not in the index gives an empty array, not an error.
  EXPECT_EQ(search("user", 10, "elsewhere"), json::array());
}

// The project's name is the key, not its folder: indexing a2 as "A" replaces what came from a. A
// folder without code then completes with 0 symbols and leaves A's earlier symbols and path in
// place.
TEST_F(CodeIndexTest, ReindexingReplacesOnlyThatProject) {
  fs::path a = project("a", {{"a.py", "def alpha():\n    pass\n"}});
  fs::path a2 = project("a2", {{"a.py", "def alpha_two():\n    pass\n"}});
  fs::path b = project("b", {{"b.py", "def beta():\n    pass\n"}});
  fs::path empty = project("empty", {{"README.md", "no code"}});
  indexAndWait(a, "A");
  indexAndWait(b, "B");
  indexAndWait(a2, "A");
  json s = indexAndWait(empty, "A");
  EXPECT_EQ(s["background_indexing"], json({{"status", "completed"}, {"project", "A"}, {"symbols", 0}}));
  // The query shares no word with either symbol and the limit exceeds their number, so the hits
  // show all the index holds: alpha is gone and alpha_two is still there.
  EXPECT_EQ(hitNames(search("zzz", 10)), (std::vector<std::string>{"beta", "alpha_two"}));
  EXPECT_EQ(search("alpha two")[0]["project_path"], a2.string());

  auto onDisk = plimReadIndexFile(indexPath());
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(onDisk->symbols.size(), 2u);
  EXPECT_EQ(onDisk->projects.at("A"), a2.string());
  EXPECT_NE(onDisk->fingerprint, 0u);
}

TEST_F(CodeIndexTest, ARestartReloadsTheFile) {
  indexAndWait(configProject(), "cfg");
  fs::path b = project("b", {{"b.py", "def beta():\n    pass\n"}});

  restart();
  // The first request on the new handle, so it is the one that loads the file.
  EXPECT_EQ(search("load config")[0]["name"], "load_config");
  EXPECT_EQ(status()["total_symbols"], 3);

  // Indexing first after a restart keeps what the file held.
  restart();
  json s = indexAndWait(b, "B");
  // Three symbols read from the file plus beta.
  EXPECT_EQ(s["total_symbols"], 4);
  EXPECT_EQ(search("load config")[0]["name"], "load_config");

  // A damaged file reads as no index at all.
  restart();
  // Has to happen before the new handle's first request: once an index is loaded, the file is not
  // read again.
  std::ofstream(indexPath(), std::ios::trunc) << "PLIM";
  EXPECT_EQ(status()["status"], "not indexed");
  EXPECT_EQ(search("beta"), json({{"error", "no index available, run code index first"}}));
}

TEST_F(CodeIndexTest, AJobWhoseIndexCannotBeSavedFailsWithTheReason) {
  fs::path folder = configProject();
  // Something in the index file's place that a rename cannot replace.
  fs::create_directories(indexPath() / "planted");
  // The start still succeeds, because the obstacle is met only when the job saves its result.
  ASSERT_EQ(vexa_code_index_folder(index_, folder.c_str(), "cfg"), 0);
  json job = waitForJob()["background_indexing"];
  EXPECT_EQ(job["status"], "failed") << job;
  EXPECT_EQ(job["error"], "indexing failed for 'cfg': cannot rename into " + indexPath().string() + ": Is a directory")
      << job;
  // No temporary file may remain beside the index path after the failed rename.
  for (const auto& entry : fs::directory_iterator(indexPath().parent_path()))
    EXPECT_EQ(entry.path(), indexPath()) << "left behind: " << entry.path();
  // An index that could not be saved is not served from memory either.
  EXPECT_EQ(search("load"), json({{"error", "no index available, run code index first"}}));
}

TEST_F(CodeIndexTest, AJobFailsWhenTheEmbedderStopsBeforeItStarts) {
  fs::path folder = configProject();
  // Ready when the job is started, stopped when the job begins its work.
  embedder_.readyForChecks(1);
  ASSERT_EQ(vexa_code_index_folder(index_, folder.c_str(), "cfg"), 0);
  json s = waitForJob();
  // The start used up the one check that answers ready, so the job's own check fails. The record
  // keeps the project's name, and no index appears.
  EXPECT_EQ(s["background_indexing"],
            json({{"status", "failed"}, {"project", "cfg"},
                  {"error", "indexing failed for 'cfg' (code -1)"}}));
  EXPECT_EQ(s["status"], "not indexed");
}

TEST_F(CodeIndexTest, SearchAndStatusAnswerWhileAJobRuns) {
  indexAndWait(project("a", {{"a.py", "def alpha():\n    pass\n"}}), "A");
  // Several symbols, so the job embeds on threads of its own.
  fs::path b = project("b", {{"b.py", "def beta():\n    pass\n\ndef gamma():\n    pass\n\ndef delta():\n    pass\n"}});
  // The job's passes wait; the searches' own do not.
  embedder_.hold("B: ");
  ASSERT_EQ(vexa_code_index_folder(index_, b.c_str(), "B"), 0);
  // Without this the search could run before the job reached its embedding and would prove
  // nothing.
  embedder_.waitUntilHeld();
  // On a thread of its own, so that a search that blocks shows up as a timeout instead of hanging
  // the test.
  auto during = std::async(std::launch::async, [this] { return std::pair(search("alpha beta"), status()); });
  bool answered = during.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Released before the assertion: the future's destructor waits for its task, so leaving the test
  // while the job is held could block for good.
  embedder_.release();
  ASSERT_TRUE(answered) << "a search waited for the running job";
  auto [hits, running] = during.get();
  // The job's symbols stay invisible until its finished index replaces the loaded one.
  EXPECT_EQ(hitNames(hits), (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(running["background_indexing"], json({{"status", "indexing"}, {"project", "B"}}));
  EXPECT_EQ(running["total_symbols"], 1);

  waitForJob();
  EXPECT_EQ(hitNames(search("alpha beta", 2)), (std::vector<std::string>{"alpha", "beta"}));
  // The job's passes ran at the job's lower priority, the searches' at the
  // callers'.
  auto texts = embedder_.embedded();
  // Entry i belongs to text i. Symbol texts contain ": ", as in "B: beta function beta ", and the
  // queries do not, which tells the two apart. The searches are expected at niceness 0, so the
  // test has to be started at normal priority.
  auto niceness = embedder_.niceness();
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(niceness[i], texts[i].find(": ") != std::string::npos ? kJobNiceness : 0) << texts[i];
}

// The vectors of symbols whose text is unchanged come from the cache beside
// the index; anything that makes the cache untrustworthy embeds all again.
TEST_F(CodeIndexTest, ReindexingEmbedsOnlyNewOrChangedSymbols) {
  const std::string original = "def alpha():\n    pass\n\ndef gamma():\n    pass\n";
  struct Case {
    const char* name;
    // Runs between the first indexing of A and the second, on the cache the first one left.
    std::function<void(const fs::path& cache)> change;
    std::string source;
    std::vector<std::string> embeddedAgain;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, original, {}},
      {"one function renamed", [](const fs::path&) {}, "def alpha():\n    pass\n\ndef delta():\n    pass\n",
       {"A: delta function delta "}},
      {"cache removed", [](const fs::path& cache) { fs::remove(cache); }, original,
       {"A: alpha function alpha ", "A: gamma function gamma "}},
      {"cache damaged", [](const fs::path& cache) { fs::resize_file(cache, fs::file_size(cache) - 1); }, original,
       {"A: alpha function alpha ", "A: gamma function gamma "}},
      {"another model",
       [this](const fs::path&) {
         // The embedder is started again on a folder with one more file, so it counts as another
         // model and the cached vectors no longer apply.
         vexa_embed_free();
         std::ofstream(testing::byteModelFolder() / ("weights-" + std::to_string(++models_))) << "new";
         ASSERT_TRUE(vexa_embed_init(testing::byteModelFolder().c_str()));
       },
       original, {"A: alpha function alpha ", "A: gamma function gamma "}},
  };
  const fs::path cache = indexPath().parent_path() / "code_index.cache";
  // The cases share one handle and one index, so each first puts the original source back and
  // indexes it, undoing what the case before changed.
  for (const auto& c : cases) {
    fs::path root = project("a", {{"a.py", original}});
    indexAndWait(project("b", {{"b.py", "def beta():\n    pass\n"}}), "B");
    indexAndWait(root, "A");
    ASSERT_TRUE(fs::exists(cache)) << c.name;
    // Only the owner may read or write the cache.
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    c.change(cache);
    writeFile(root / "a.py", c.source);
    // The stub's record grows through all the cases; only the texts after this point belong to the
    // second indexing.
    size_t before = embedder_.embedded().size();
    json s = indexAndWait(root, "A");
    auto all = embedder_.embedded();
    std::vector<std::string> again(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    // Sorted because the order in which a job embeds its symbols is not fixed.
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, c.embeddedAgain) << c.name;
    EXPECT_EQ(s["total_symbols"], 3) << c.name;
    // Reused or embedded again, every vector is the one its text gives.
    auto onDisk = plimReadIndexFile(indexPath());
    ASSERT_TRUE(onDisk.ok()) << c.name;
    // Includes beta of project B, whose vector has to survive the indexing of A unchanged.
    for (size_t i = 0; i < onDisk->symbols.size(); ++i) {
      const Symbol& sym = onDisk->symbols[i];
      auto expected = testing::bagOfWords(sym.project + ": " + sym.name + " " + sym.natural_name + " " + sym.doc);
      std::vector<float> stored(kEmbedDim);
      onDisk->copyVector(i, stored.data());
      EXPECT_EQ(stored, expected) << c.name << ": " << sym.name;
    }
  }
}

// An index large enough to search through the 8-bit copy answers what the
// exact scan of the same index answers, after a job and after a restart.
TEST_F(CodeIndexTest, ALargeIndexAnswersAsTheExactScan) {
  // Yields 17000 functions, above the 16384 symbols from which the 8-bit copy is made. The digits
  // of i choose the words: 1234 gives parse_config_user_1234. Many names share words, and the
  // number keeps each one distinct.
  std::string source;
  const char* words[] = {"load", "save", "user", "config", "parse", "render", "cache", "token", "query", "index"};
  for (int i = 0; i < 17000; ++i)
    source += std::string("def ") + words[i % 10] + "_" + words[(i / 10) % 10] + "_" + words[(i / 100) % 10] +
              "_" + std::to_string(i) + "():\n    pass\n";
  indexAndWait(project("big", {{"big.py", source}}), "big");
  auto onDisk = plimReadIndexFile(indexPath());
  ASSERT_TRUE(onDisk.ok());
  // Guards the test itself: with fewer symbols both sides would be exact scans and agree
  // trivially.
  ASSERT_GT(onDisk->symbols.size(), 16384u);
  for (int round = 0; round < 2; ++round) {
    for (const char* query : {"load user config", "render cache", "parse token query index", "save"}) {
      // No 8-bit copy is passed, so this scan is exact. Whole hits are compared, so order and
      // scores have to match, not just the names.
      auto exact = json::parse(plimHitsJson(plimSearch(*onDisk, testing::bagOfWords(query), 10, std::nullopt, 1)));
      EXPECT_EQ(search(query), exact) << query << (round ? " after a restart" : "");
    }
    // The first round searches the index the job left in memory, the second the one read from the
    // file.
    restart();
  }
}

TEST_F(CodeIndexTest, AFailedEmbeddingIsNotReused) {
  fs::path root = project("a", {{"a.py", "def alpha():\n    pass\n"}});
  embedder_.failFor("A: alpha function alpha ");
  indexAndWait(root, "A");
  // The job still completes and keeps the symbol, which scores zero even for its own name.
  EXPECT_EQ(search("alpha")[0]["score"], 0.0);
  embedder_.stopFailing();
  // The source has not changed, so a stored result of the failure would be reused here. A score
  // above 0.5 shows that the symbol was embedded again.
  indexAndWait(root, "A");
  EXPECT_GT(search("alpha")[0]["score"].get<double>(), 0.5);
}

}  // namespace
}  // namespace plim
