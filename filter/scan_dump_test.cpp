/*
 * Runs writeScanDump against a throwaway runtime folder and checks the path it returns, the bytes
 * and permissions on disk, and its silence on failure. The fixture points XDG_RUNTIME_DIR at a
 * fresh folder before a test and puts the old environment back afterwards, so the expected paths
 * all hang off folder(). Log capture stands in where a test must show that nothing was reported.
 */
#include "filter/scan_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/file_util.h"
#include "base/log_capture.h"

namespace vexa::ResponseFilter {
namespace {

namespace fs = std::filesystem;

// A runtime folder of the test's own, so dumps never reach a real one.
class ScanDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before setenv runs, because a pointer from getenv may not
    // survive a change to the environment. An unset variable leaves saved_ empty, which lets
    // TearDown tell "unset" from "set to nothing".
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    runtime_ = *base::makeTempDir("vexa-dump-test-");
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime_);
  }
  fs::path folder() const { return runtime_ / "vexa"; }

  fs::path runtime_;
  std::optional<std::string> saved_;
};

const json kOneElement = json::parse(R"([{"name":"click_a"}])");

TEST_F(ScanDumpTest, FileNameFromTheLastPieceOfTheUrl) {
  struct Case {
    json response;
    std::string file;
  };
  // 38 + 3 + 19 makes 60 characters. The expected name keeps the first 40 of them, the 38 letters
  // and "?q", with the question mark turned into an underscore.
  std::string sixty = std::string(38, 'a') + "?q=" + std::string(19, 'b');
  // A URL that ends in a slash has an empty last piece and gives "scan_.jsonl", while a missing or
  // non-string url falls back to the word "scan". The flag in the last case is one character made
  // of two code points and must come through whole.
  const Case cases[] = {
      {{{"url", "https://shop.example/search?q=shoes&page=2"}}, "scan_search_q_shoes_page_2.jsonl"},
      {{{"url", "https://shop.example/"}}, "scan_.jsonl"},
      {{{"title", "no url"}}, "scan_scan.jsonl"},
      {{{"url", 42}}, "scan_scan.jsonl"},
      {{{"url", "https://shop.example/" + sixty}}, "scan_" + std::string(38, 'a') + "_q.jsonl"},
      {{{"url", "https://x.example/caf\u00e9s/\U0001F1E9\U0001F1EA?x"}}, "scan_\U0001F1E9\U0001F1EA_x.jsonl"},
  };
  for (const Case& c : cases) {
    auto path = writeScanDump(kOneElement, c.response);
    ASSERT_TRUE(path) << c.response.dump();
    EXPECT_EQ(*path, folder() / c.file);
    EXPECT_TRUE(fs::exists(*path)) << *path;
  }
}

TEST_F(ScanDumpTest, LinesHoldTheDescribingKeysSortedAndCompact) {
  json elements = json::array();
  elements.push_back(json::parse(R"({"title":"OK","tool":"click_ok","has_href":false,"role_attr":null})"));
  // Here name wins over tool, and the empty signature, the string "true" for has_href and the
  // number for role_attr are left out because their values do not fit. The null role_attr of the
  // element before is kept.
  elements.push_back(json::parse(R"({"name":"click_a","tool":"click_b","signature":"","has_href":"true",
      "label":"A/B","role_attr":7,"tag_name":"A","bbox":[1,2,3,4],"x":1})"));
  // A label that is not valid UTF-8 costs the element its whole line: six elements go in and five
  // lines come out, without a log entry.
  json invalid = {{"name", "click_bad"}};
  invalid["label"] = std::string("\xff\xfe");
  elements.push_back(invalid);
  elements.push_back(json::parse(R"j({"ax_node_id":12,"role":"link","description":null,"value":"v",
      "signature":"click_c()","role_attr":"tab","has_href":true})j"));
  elements.push_back(json::parse(R"({"unrelated":1})"));
  elements.push_back(json::parse(R"("not an object")"));

  vexa::testing::LogCapture log;
  auto path = writeScanDump(elements, {{"url", "https://a.example/p"}});
  ASSERT_TRUE(path);
  EXPECT_EQ(*base::readFile(*path),
            "{\"has_href\":false,\"label\":\"OK\",\"role_attr\":null,\"tool\":\"click_ok\"}\n"
            "{\"bbox\":[1,2,3,4],\"label\":\"A\\/B\",\"tag_name\":\"A\",\"tool\":\"click_a\"}\n"
            "{\"ax_node_id\":12,\"description\":null,\"has_href\":true,\"role\":\"link\",\"role_attr\":\"tab\","
            "\"signature\":\"click_c()\",\"value\":\"v\"}\n"
            "{}\n"
            "{}\n");
  EXPECT_EQ(log.text(), "");

  // The mask 0777 strips the file type bits, leaving the permissions: file and folder are open to
  // their owner alone.
  struct stat st{};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ScanDumpTest, ALaterScanReplacesTheFileAndAFailedWriteSaysNothing) {
  auto path = writeScanDump(json::parse(R"([{"name":"a"},{"name":"b"}])"), {{"url", "https://a.example/p"}});
  ASSERT_TRUE(path);
  // Another host but the same last piece "p", so the second scan lands on the same path and its
  // single line replaces the two before it.
  EXPECT_EQ(writeScanDump(json::parse(R"([{"name":"c"}])"), {{"url", "https://b.example/p"}}), path);
  EXPECT_EQ(*base::readFile(*path), "{\"tool\":\"c\"}\n");

  // A folder in the file's place cannot be replaced: nothing written, nothing said.
  fs::create_directories(folder() / "scan_q.jsonl" / "kept");
  vexa::testing::LogCapture log;
  EXPECT_FALSE(writeScanDump(json::parse(R"([{"name":"d"}])"), {{"url", "https://b.example/q"}}));
  EXPECT_TRUE(fs::is_directory(folder() / "scan_q.jsonl" / "kept"));
  EXPECT_EQ(log.text(), "");
}

TEST_F(ScanDumpTest, AnEmptyListTouchesNothing) {
  EXPECT_FALSE(writeScanDump(json::array(), {{"url", "https://a.example/p"}}));
  // An empty object counts as an empty list too, and not even the folder is created.
  EXPECT_FALSE(writeScanDump(json::object(), {{"url", "https://a.example/p"}}));
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace vexa::ResponseFilter
