#include "recording/action_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/log.h"
#include "base/test_support.h"
#include "recording/action_log_result_summary.h"
#include "recording/recording_clock.h"

namespace vexa {
namespace {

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
  EXPECT_EQ(ActionLog::roundToMillis(0.0625), 0.063);
  EXPECT_EQ(ActionLog::roundToMillis(-0.0625), -0.063);
}

TEST(ActionLogTest, OpenTruncatesAndClosedLogDropsRows) {
  testing::ScopedTempHome home;
  Log::setLogFilePathForTesting((home.path() / "vexa.log").string());
  auto path = (home.path() / "video.actions.jsonl").string();
  ASSERT_TRUE(base::writeFileAtomically(path, "old\n"));
  auto& log = ActionLog::shared();
  log.writeRow(json{{"kind", "tool"}, {"t", 1}});
  log.open(path);
  EXPECT_EQ(base::readFile(path), "");
  log.logRecordingStart("/x/video.mp4", std::nullopt);
  log.logTool("web", std::string(""), json{{"action", "x"}}, "ok", 1.0005, 0.25);
  log.logRecordingStop(2.5);
  EXPECT_EQ(log.close(), path);
  EXPECT_EQ(log.close(), std::nullopt);
  EXPECT_EQ(base::readFile(path),
            "{\"kind\":\"recording_start\",\"t\":0,\"video\":\"video.mp4\"}\n"
            "{\"dur\":0.25,\"kind\":\"tool\",\"result\":\"ok\",\"t\":1.001,\"tool\":\"web.\"}\n"
            "{\"duration\":2.5,\"kind\":\"recording_stop\",\"t\":2.5}\n");

  log.open((home.path() / "missing" / "v.actions.jsonl").string());
  EXPECT_FALSE(log.isOpen());
  Log::flush();
  EXPECT_NE(base::readFile(home.path() / "vexa.log")->find("Failed to open"), std::string::npos);
  Log::setLogFilePathForTesting("");
}

TEST(RecordingClockTest, OnlyTheOwnerStopsIt) {
  auto& clock = RecordingClock::shared();
  EXPECT_EQ(clock.elapsed(), std::nullopt);
  clock.start("WindowRecorder", RecordingClock::WallClock::now() - std::chrono::seconds(2));
  EXPECT_GE(*clock.elapsed(), 2.0);
  clock.start("CDPScreencast");
  clock.stop("WindowRecorder");
  EXPECT_TRUE(clock.elapsed());
  clock.stop("CDPScreencast");
  EXPECT_EQ(clock.elapsed(), std::nullopt);
}

}  // namespace
}  // namespace vexa
