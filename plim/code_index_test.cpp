#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "base/test_support.h"
#include "plim/index_file.h"
#include "plim/plim.h"
#include "plim/test_embedder.h"

namespace plim {
namespace {

using vexa::json;
namespace fs = std::filesystem;

std::string take(char* text) {
  std::string out = text ? text : "<null>";
  vexa_string_free(text);
  return out;
}

std::vector<std::string> hitNames(const json& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h["name"]);
  return out;
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class CodeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { index_ = vexa_code_index_open(indexPath().c_str()); }
  void TearDown() override { vexa_code_index_close(index_); }

  fs::path indexPath() const { return home_.path() / "support" / "code_index.bin"; }

  // A fresh handle on the same file, as after a restart of the process.
  void restart() {
    vexa_code_index_close(index_);
    index_ = vexa_code_index_open(indexPath().c_str());
  }

  json status() { return json::parse(take(vexa_code_index_status(index_))); }

  json search(const char* query, int32_t limit = 10, const char* project = nullptr) {
    return json::parse(take(vexa_code_search(index_, query, limit, project)));
  }

  fs::path project(const std::string& name, const std::map<std::string, std::string>& files) {
    fs::path root = home_.path() / "src" / name;
    fs::create_directories(root);
    for (const auto& [file, text] : files) writeFile(root / file, text);
    return root;
  }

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

  json waitForJob() {
    for (int i = 0; i < 2000; ++i) {
      json s = status();
      if (s["background_indexing"]["status"] != "indexing") return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "index job did not end";
    return status();
  }

  json indexAndWait(const fs::path& folder, const char* name) {
    EXPECT_EQ(vexa_code_index_folder(index_, folder.c_str(), name), 0);
    return waitForJob();
  }

  vexa::testing::ScopedTempHome home_;
  testing::ScopedStubEmbedder embedder_;
  vexa_code_index* index_ = nullptr;
};

TEST_F(CodeIndexTest, FreshProcessHasNoIndex) {
  EXPECT_EQ(take(vexa_code_index_status(index_)),
            R"({"background_indexing":{"status":"idle"},"status":"not indexed","total_symbols":0})");
  EXPECT_EQ(search("anything"), json({{"error", "no index available, run code index first"}}));
  EXPECT_EQ(vexa_code_search(index_, nullptr, 10, nullptr), nullptr);
  EXPECT_EQ(vexa_code_search(index_, "\xC3(", 10, nullptr), nullptr);
  vexa_string_free(nullptr);
}

TEST_F(CodeIndexTest, RefusesAMissingHandleOrPath) {
  EXPECT_EQ(vexa_code_index_open(nullptr), nullptr);
  EXPECT_EQ(vexa_code_index_open(""), nullptr);
  EXPECT_EQ(vexa_code_index_open("/tmp/\xFF"), nullptr);
  EXPECT_EQ(vexa_code_index_folder(nullptr, configProject().c_str(), "p"), -1);
  EXPECT_EQ(vexa_code_index_status(nullptr), nullptr);
  EXPECT_EQ(vexa_code_search(nullptr, "load", 10, nullptr), nullptr);
  vexa_code_index_close(nullptr);
}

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
  EXPECT_EQ(search("load"), json({{"error", "embed query failed: embed engine not initialised"}}));
}

TEST_F(CodeIndexTest, IndexesInTheBackgroundOneJobAtATime) {
  fs::path folder = configProject();
  embedder_.hold();
  ASSERT_EQ(vexa_code_index_folder(index_, folder.c_str(), "cfg"), 0);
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
  EXPECT_EQ(embedder_.embedded()[0],
            "cfg: load_config function load config Load the configuration file.");

  json hits = search("load config");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["name"], "load_config");
  EXPECT_EQ(hits[0]["file"], "config.py");
  EXPECT_EQ(hits[0]["line"], 1);
  EXPECT_EQ(hits[0]["project_path"], folder.string());
  EXPECT_EQ(hits[0]["doc"], "Load the configuration file.");
  EXPECT_EQ(search("user", 1).size(), 1u);
  EXPECT_EQ(search("user", 0).size(), 3u);
  EXPECT_EQ(search("user", 10, "cfg").size(), 3u);
  EXPECT_EQ(search("user", 10, "elsewhere"), json::array());
}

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
  EXPECT_EQ(search("load config")[0]["name"], "load_config");
  EXPECT_EQ(status()["total_symbols"], 3);

  // Indexing first after a restart keeps what the file held.
  restart();
  json s = indexAndWait(b, "B");
  EXPECT_EQ(s["total_symbols"], 4);
  EXPECT_EQ(search("load config")[0]["name"], "load_config");

  // A damaged file reads as no index at all.
  restart();
  std::ofstream(indexPath(), std::ios::trunc) << "PLIM";
  EXPECT_EQ(status()["status"], "not indexed");
  EXPECT_EQ(search("beta"), json({{"error", "no index available, run code index first"}}));
}

TEST_F(CodeIndexTest, AJobWhoseIndexCannotBeSavedFailsWithTheReason) {
  fs::path folder = configProject();
  // Something in the index file's place that a rename cannot replace.
  fs::create_directories(indexPath() / "planted");
  ASSERT_EQ(vexa_code_index_folder(index_, folder.c_str(), "cfg"), 0);
  json job = waitForJob()["background_indexing"];
  EXPECT_EQ(job["status"], "failed") << job;
  EXPECT_EQ(job["error"], "indexing failed for 'cfg': cannot rename into " + indexPath().string() + ": Is a directory")
      << job;
  for (const auto& entry : fs::directory_iterator(indexPath().parent_path()))
    EXPECT_EQ(entry.path(), indexPath()) << "left behind: " << entry.path();
  EXPECT_EQ(search("load"), json({{"error", "no index available, run code index first"}}));
}

TEST_F(CodeIndexTest, AJobFailsWhenTheEmbedderStopsBeforeItStarts) {
  fs::path folder = configProject();
  // A running search has the index's turn; the job starts after it.
  embedder_.hold();
  std::thread searching([this] { search("load"); });
  embedder_.waitUntilHeld();
  ASSERT_EQ(vexa_code_index_folder(index_, folder.c_str(), "cfg"), 0);
  embedder_.setReady(false);
  embedder_.release();
  searching.join();
  json s = waitForJob();
  EXPECT_EQ(s["background_indexing"],
            json({{"status", "failed"}, {"project", "cfg"},
                  {"error", "indexing failed for 'cfg' (code -1)"}}));
  EXPECT_EQ(s["status"], "not indexed");
}

}  // namespace
}  // namespace plim
