/*
 * Runs calls through callTool with a scripted dispatcher in place of the real handlers and reads
 * back the action log to see which calls left a row. The log, the clock and the log file path are
 * process-wide, so the fixture points them into a temporary home and shuts them down after each
 * test. A test starts recording, makes its calls, then reads the rows, which ends the recording of
 * further calls.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tool_router.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/test_support.h"
#include "recording/action_log.h"
#include "recording/recording_clock.h"

namespace vexa {
namespace {

// A dispatcher in the image of the real one: "execute" runs its steps
// through the frame again, as the real tool does.
json fakeDispatch(ToolRouter& router, const std::string& name, const json& args) {
  // The steps' results are dropped: the answer is "done" whatever they returned.
  if (name == "execute") {
    for (const auto& step : args.value("steps", json::array()))
      router.callTool(step.value("tool", ""), step.value("args", json::object()));
    return json{{"status", "done"}};
  }
  if (name == "boom") throw std::runtime_error("bad value");
  return json{{"status", "clicked"}};
}

class ToolCallFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::setLogFilePathForTesting((home_.path() / "vexa.log").string());
    logPath_ = (home_.path() / "video.actions.jsonl").string();
  }
  // Runs after a failed ASSERT too; a log or clock left open would make the next test record calls
  // it expects to go unlogged.
  void TearDown() override {
    ActionLog::shared().close();
    RecordingClock::shared().stop("test");
    Log::setLogFilePathForTesting("");
  }
  // callTool writes a row only when the log is open and the clock gives a time, so both are
  // started.
  void startRecording() {
    RecordingClock::shared().start("test");
    ActionLog::shared().open(logPath_);
  }
  // Closes the log before reading, so a test that wants more rows has to open it again. A file
  // that can't be read counts as no rows.
  std::vector<json> rows() {
    ActionLog::shared().close();
    std::vector<json> out;
    std::istringstream lines(base::readFile(logPath_).value_or(""));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }

  // Made once, as the server's is.
  static ToolRouter& router() {
    // Initialization of a function's static is thread-safe, so the threads of DepthIsPerThread may
    // race to the first call.
    static auto* made = new ToolRouter(liveToolServices(), fakeDispatch);
    return *made;
  }

  testing::ScopedTempHome home_;
  std::string logPath_;
};

TEST_F(ToolCallFrameTest, OneRowPerOutermostCall) {
  startRecording();
  router().callTool("web", {{"action", "click"}, {"target", "Submit"}});
  // Six calls run in this test but three rows are expected: the three steps enter callTool at
  // depth 1 and are not logged.
  router().callTool("execute",
                    {{"steps", json::array({{{"tool", "type_text"}}, {{"tool", "click_at"}}, {{"tool", "web"}}})}});
  // An action that is no string is not handed to the log as one, so the tool name gets no suffix.
  router().callTool("session", {{"action", 3}});
  auto written = rows();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0]["tool"], "web.click");
  EXPECT_EQ(written[0]["kind"], "tool");
  EXPECT_EQ(written[0]["result"], "clicked");
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(written[0]["args"], (json{{"target", "Submit"}}));
  EXPECT_GE(written[0]["dur"].get<double>(), 0.0);
  EXPECT_EQ(written[1]["tool"], "execute");
  EXPECT_EQ(written[1]["result"], "done");
  EXPECT_EQ(written[2]["tool"], "session");
  EXPECT_FALSE(written[2].contains("args"));
  EXPECT_LE(written[0]["t"].get<double>(), written[1]["t"].get<double>());
}

// With the clock stopped, elapsed() gives nothing and the call has no start time. Reading the rows
// then closes the log, which sets up the opposite case.
TEST_F(ToolCallFrameTest, NoRowWithoutARunningClockOrOpenLog) {
  ActionLog::shared().open(logPath_);  // open log, clock stopped
  router().callTool("web", {{"action", "click"}});
  EXPECT_TRUE(rows().empty());
  RecordingClock::shared().start("test");  // clock running, no log
  router().callTool("web", {{"action", "click"}});
  // The depth went back to 0: the next recorded call is logged as outermost.
  ActionLog::shared().open(logPath_);
  router().callTool("web", {{"action", "scan"}});
  auto written = rows();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["tool"], "web.scan");
}

TEST_F(ToolCallFrameTest, DepthIsPerThread) {
  // A depth shared between threads could make one thread's outermost call look nested and lose its
  // row. Four threads make eight calls, and four rows are expected.
  startRecording();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] { router().callTool("execute", {{"steps", json::array({{{"tool", "web"}}})}}); });
  // All threads must be done before the log is closed.
  for (auto& t : threads) t.join();
  auto written = rows();
  ASSERT_EQ(written.size(), 4u);
  for (const auto& row : written) EXPECT_EQ(row["tool"], "execute");
}

TEST_F(ToolCallFrameTest, AThrowingHandlerBecomesAnErrorResult) {
  startRecording();
  json result = router().callTool("boom", json::object());
  EXPECT_EQ(result, (json{{"error", "boom failed: bad value"}}));
  // This call gets a row only if the depth was restored while the exception unwound the
  // dispatcher's call.
  router().callTool("web", {{"action", "click"}});
  auto written = rows();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["result"], "error: boom failed: bad value");
  EXPECT_EQ(written[1]["tool"], "web.click");
}

// Looks at the shared router, whose session is separate from the fixture's, so the calls above
// don't touch it.
TEST(ToolRouterStateTest, StartsEmpty) {
  auto& session = ToolRouter::shared().session();
  EXPECT_EQ(session.sessionIntent(), "");
  EXPECT_EQ(session.activeToolFilter(), std::nullopt);
  EXPECT_FALSE(session.sessionStartedByClient());
}

}  // namespace
}  // namespace vexa
