/*
 * Checks the logger against a file in a fresh temporary folder: the line format, the file's mode,
 * its return after deletion, writing from many threads, and a symbolic link or FIFO standing at
 * the log's path. The log path is state of the whole process, so the fixture sets it before a test
 * and resets it afterwards. Lines may still be pending when a logging call returns, so the tests
 * flush before they look at a file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/file_util.h"
#include "base/log.h"

namespace fs = std::filesystem;
using vexa::Log;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = *vexa::base::makeTempDir("vexa-log-test-");
    path_ = dir_ / "vexa.log";
    Log::setLogFilePathForTesting(path_.string());
  }
  void TearDown() override {
    Log::setLogFilePathForTesting("");
    fs::remove_all(dir_);
  }
  // A file that does not exist reads as empty text, so a missing log fails the test's expectation
  // instead of ending the process on an empty optional.
  std::string contents() {
    Log::flush();
    return vexa::base::readFile(path_).value_or("");
  }
  fs::path dir_, path_;
};

TEST_F(LogTest, LinesHaveTheExactFormat) {
  Log::info("app", "x");
  Log::error("app", "x");
  Log::info("mcp", "two\nlines");
  // A line feed inside a message is kept as it is: "two\nlines" yields one timestamp and tag, and
  // its second line has neither.
  std::regex expected(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[app\\] x\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[ERROR\\]\\[app\\] x\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[mcp\\] two\nlines\n");
  EXPECT_TRUE(std::regex_match(contents(), expected)) << contents();
}

TEST_F(LogTest, FileIsPrivateAndStartsAgainAfterDeletion) {
  Log::info("app", "first");
  // Called for its flush alone: the file must exist before stat looks at it.
  contents();
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask 0777 drops the file-type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(path_);
  Log::info("app", "second");
  auto text = contents();
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("[app] second\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentLinesNeverInterleaveOrGetLost) {
  constexpr int threads = 8, perThread = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < perThread; ++i)
        Log::info("t" + std::to_string(t), "line " + std::to_string(i) + " " + std::string(100, 'a' + t));
    });
  for (auto& w : workers) w.join();
  std::istringstream in(contents());
  // The back reference asks for 99 more of the captured letter, 100 in all, so a line with another
  // thread's bytes inside it does not match.
  std::regex line("\\S+ \\[t(\\d)\\] line (\\d+) ([a-h])\\3{99}");
  // The set holds each pair once: 8 threads with 500 lines give 4000 pairs, and a lost line leaves
  // fewer.
  std::set<std::pair<int, int>> seen;
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    EXPECT_EQ(m[3].str()[0], 'a' + std::stoi(m[1]));
    seen.insert({std::stoi(m[1]), std::stoi(m[2])});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread));
}

TEST_F(LogTest, PlantedSymlinkIsNotFollowed) {
  fs::path target = dir_ / "victim";
  ASSERT_TRUE(vexa::base::writeFileAtomically(target, "untouched"));
  fs::create_symlink(target, path_);
  Log::info("app", "must not land in victim");
  Log::flush();
  EXPECT_EQ(vexa::base::readFile(target).value_or(""), "untouched");
  // The line went to the per-user fallback instead.
  std::string fallback = "/tmp/vexa-" + std::to_string(::geteuid()) + ".log";
  EXPECT_NE(vexa::base::readFile(fallback).value_or("").find("must not land in victim"),
            std::string::npos);
}

TEST_F(LogTest, PlantedFifoNeitherBlocksNorTakesTheLines) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // Opening a FIFO for writing can block until a reader comes, so this runs on another thread and
  // the test can give up after two seconds.
  auto flushed = std::async(std::launch::async, [] {
    Log::info("app", "must not wait for a reader");
    Log::flush();
  });
  bool done = flushed.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!done) {
    // Let the blocked open through so the test can end.
    int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    flushed.wait();
    ::close(reader);
  }
  EXPECT_TRUE(done) << "the log waited for a reader of the FIFO";
  std::string fallback = "/tmp/vexa-" + std::to_string(::geteuid()) + ".log";
  EXPECT_NE(vexa::base::readFile(fallback).value_or("").find("must not wait for a reader"), std::string::npos);
}
