/*
 * Checks the action log through the files it writes and the result summary through a table of
 * inputs. The log tests mostly use the shared log, so each closes it, or leaves it closed after a
 * failed open, before the next begins. Temporary home folders keep the files apart. They cover
 * shortening, truncation, dropped rows, redaction, file permissions, links and concurrent writers.
 * A last test covers who may stop the recording clock.
 */
#include "recording/action_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "base/log.h"
#include "base/log_capture.h"
#include "base/test_support.h"
#include "recording/action_log_result_summary.h"
#include "recording/recording_clock.h"

namespace vexa {
namespace {

// Several rows carry members for two rules to pin their order: an error beats a status, but an
// error that is an object is passed over and the status "fine" is used. "ok": false does not count
// as success, so that result falls through to its sorted keys.
TEST(ActionLogResultSummaryTest, FirstMatchingRuleGivesTheText) {
  const std::string hundred(100, 'x');
  struct Case {
    json result;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {json::object(), "ok"},
      {{{"error", hundred}, {"status", "ok"}}, "error: " + std::string(80, 'x')},
      {{{"error", {{"code", 1}}}, {"status", "fine"}}, "fine"},
      {{{"status", "navigated"}, {"url", "https://example.test/" + hundred}},
       "navigated \u2192 " + ("https://example.test/" + hundred).substr(0, 80)},
      {{{"status", "navigated"}}, "navigated"},
      {{{"suggestions", json::array()}}, "no suggestions"},
      {{{"suggestions", json::array({json::object(), json::object()})}}, "2 suggestions"},
      {{{"count", 0}}, "0 items"},
      {{{"ok", true}, {"z", 1}}, "ok"},
      {{{"ok", false}, {"b", 1}, {"a", 2}}, "{a,b,ok}"},
      {{{"f", 1}, {"e", 1}, {"d", 1}, {"c", 1}, {"b", 1}, {"a", 1}}, "{a,b,c,d}"},
      // A letter with a combining accent counts as one character.
      {{{"error", std::string(79, 'x') + "e\u0301tail"}}, "error: " + std::string(79, 'x') + "e\u0301"},
  };
  for (const auto& c : cases) EXPECT_EQ(ActionLogResultSummary::summarize(c.result), c.summary) << c.result;
}

TEST(ActionLogTest, ShortensArgumentsAndRoundsTimes) {
  json big = json::array();
  // The brackets and quotes bring 396 letters to 400 bytes, the longest text kept whole; the
  // "large" argument has one letter more and is replaced by its size.
  std::string text400 = std::string(396, 'a');  // ["…"] adds 4 bytes
  json args{{"action", "type"},
            {"exact", std::string(200, 'a')},
            {"long", std::string(201, 'b')},
            {"small", json::array({text400})},
            {"large", json::array({text400 + "a"})},
            {"n", 3}};
  json out = ActionLog::sanitizeArgs(args);
  EXPECT_FALSE(out.contains("action"));
  EXPECT_EQ(out["exact"], std::string(200, 'a'));
  EXPECT_EQ(out["long"], std::string(180, 'b') + "\u2026[201]");
  EXPECT_EQ(out["small"], json::array({text400}));
  EXPECT_EQ(out["large"], "[401 bytes]");
  EXPECT_EQ(out["n"], 3);
  // 0.0625 is exact in binary, so 62.5 milliseconds is a true tie and shows that halves move away
  // from zero on both sides.
  EXPECT_EQ(ActionLog::roundToMillis(0.0625), 0.063);
  EXPECT_EQ(ActionLog::roundToMillis(-0.0625), -0.063);
}

TEST(ActionLogTest, OpenTruncatesAndClosedLogDropsRows) {
  testing::ScopedTempHome home;
  // Sends the general log to a file of its own, so that the failed open further down can be looked
  // up there.
  Log::setLogFilePathForTesting((home.path() / "vexa.log").string());
  auto path = (home.path() / "video.actions.jsonl").string();
  ASSERT_TRUE(base::writeFileAtomically(path, "old\n"));
  auto& log = ActionLog::shared();
  // Written before open: this row must be dropped, not kept back and written once the file opens.
  log.writeRow(json{{"kind", "tool"}, {"t", 1}});
  log.open(path);
  EXPECT_EQ(base::readFile(path), "");
  log.logRecordingStart("/x/video.mp4", std::nullopt);
  // The single argument is "action", which is removed, so the expected row has no "args" at all.
  // The empty action leaves "web." and 1.0005 rounds to 1.001.
  log.logTool("web", std::string(""), json{{"action", "x"}}, "ok", 1.0005, 0.25);
  log.logRecordingStop(2.5);
  EXPECT_EQ(log.close(), path);
  EXPECT_EQ(log.close(), std::nullopt);
  EXPECT_EQ(base::readFile(path),
            "{\"kind\":\"recording_start\",\"t\":0,\"video\":\"video.mp4\"}\n"
            "{\"dur\":0.25,\"kind\":\"tool\",\"result\":\"ok\",\"t\":1.001,\"tool\":\"web.\"}\n"
            "{\"duration\":2.5,\"kind\":\"recording_stop\",\"t\":2.5}\n");

  // O_CREAT makes the file but not its parent folder, so this open fails and the log stays closed.
  log.open((home.path() / "missing" / "v.actions.jsonl").string());
  EXPECT_FALSE(log.isOpen());
  // Flushed first, so that the message has reached the file before it is read.
  Log::flush();
  EXPECT_NE(base::readFile(home.path() / "vexa.log")->find("Failed to open"), std::string::npos);
  Log::setLogFilePathForTesting("");
}

// lstat reports on a link itself rather than its target, and the mask keeps the permission bits
// without the file type.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Each secret takes a different way in: the key by its shape inside free text and inside an error
// summary, two values by the names of their arguments, one of them nested, and the last by the
// secure-field flag.
TEST(ActionLogTest, SecretsNeverReachTheFile) {
  testing::ScopedTempHome home;
  auto path = (home.path() / "v.actions.jsonl").string();
  const std::string openAiKey = "sk-proj-" + std::string(32, 'Q');
  auto& log = ActionLog::shared();
  log.open(path);
  log.logTool("web", std::string("type"),
              json{{"action", "type"},
                   {"text", "my key is " + openAiKey},
                   {"nested", {{"API_Key", "plain-api-value"}}},
                   {"password", "hunter2-horse"}},
              ActionLogResultSummary::summarize(json{{"error", "rejected " + openAiKey}}), 0, 0);
  // "value" is no secret name and the tool's name is not consulted, so the flag alone must hide
  // this text.
  log.logTool("fill_password", std::nullopt, json{{"value", "typed-into-secure-field"}}, "ok", 1, 0,
              /*secureTarget=*/true);
  log.close();
  auto text = *base::readFile(path);
  for (const std::string& secret : {openAiKey, std::string("plain-api-value"), std::string("hunter2-horse"),
                                   std::string("typed-into-secure-field")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  // Finding no secret would also hold for an empty file; the markers prove that the rows were
  // written with replacements in place.
  EXPECT_NE(text.find("\"password\":\"[REDACTED:arg]\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"value\":\"[REDACTED:arg]\""), std::string::npos) << text;
  EXPECT_NE(text.find("[REDACTED:openai_key]"), std::string::npos) << text;
}

TEST(ActionLogTest, FileIsPrivateAndNeverFollowsALink) {
  testing::ScopedTempHome home;
  testing::LogCapture captured;
  auto& log = ActionLog::shared();
  auto fresh = home.path() / "fresh.actions.jsonl";
  log.open(fresh.string());
  log.close();
  EXPECT_EQ(modeOf(fresh), 0600u);

  auto truncated = home.path() / "old.actions.jsonl";
  // Starts at 0644 because the mode passed to open does not change a file that already exists; the
  // log has to narrow it.
  ASSERT_TRUE(base::writeFileAtomically(truncated, "old rows\n", 0644));
  log.open(truncated.string());
  log.close();
  EXPECT_EQ(modeOf(truncated), 0600u);
  EXPECT_EQ(base::readFile(truncated), "");

  auto target = home.path() / "target.txt";
  ASSERT_TRUE(base::writeFileAtomically(target, "keep me", 0644));
  auto planted = home.path() / "planted.actions.jsonl";
  std::filesystem::create_symlink(target, planted);
  log.open(planted.string());
  EXPECT_FALSE(log.isOpen());
  // The refused open leaves no handle, so this row is dropped. The target's text and mode then
  // show that it was neither truncated nor changed through the link.
  log.writeRow(json{{"kind", "tool"}, {"t", 0}});
  EXPECT_EQ(base::readFile(target), "keep me");
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_TRUE(captured.contains("Failed to open " + planted.string() + " for writing"));
}

// Eight threads share one log. A row split by another thread's row would give a line that is not
// valid JSON, and a lost one would bring the count below 8 x 1000 = 8000.
TEST(ActionLogTest, RowsFromManyThreadsStayWholeLines) {
  testing::ScopedTempHome home;
  auto path = (home.path() / "busy.actions.jsonl").string();
  auto& log = ActionLog::shared();
  log.open(path);
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 1000; ++i)
        log.logTool("tool" + std::to_string(w), std::nullopt, json{{"i", i}, {"pad", std::string(100, 'p')}}, "ok",
                    i, 0);
    });
  // The writers must finish before close, as rows arriving after it are dropped.
  for (auto& writer : writers) writer.join();
  log.close();
  std::istringstream lines(*base::readFile(path));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(json::accept(line)) << line;
  EXPECT_EQ(count, 8000);
}

TEST(RecordingClockTest, OnlyTheOwnerStopsIt) {
  // The clock is shared by the whole process, so the test expects it idle at the start and leaves
  // it idle at the end.
  auto& clock = RecordingClock::shared();
  EXPECT_EQ(clock.elapsed(), std::nullopt);
  clock.start("WindowRecorder", RecordingClock::WallClock::now() - std::chrono::seconds(2));
  EXPECT_GE(*clock.elapsed(), 2.0);
  // The second start takes over the running clock, so the first owner's stop below must have no
  // effect.
  clock.start("CDPScreencast");
  clock.stop("WindowRecorder");
  EXPECT_TRUE(clock.elapsed());
  clock.stop("CDPScreencast");
  EXPECT_EQ(clock.elapsed(), std::nullopt);
}

}  // namespace
}  // namespace vexa
