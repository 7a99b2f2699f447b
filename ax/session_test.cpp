/*
 * Runs whole sessions against fake accessibility, workspace and input backends: starting, acting
 * on elements, ending and use from several threads. The fixture installs the fakes and a temporary
 * home before it builds the session, and a recorder collects the flow calls the session makes.
 * Tests compare the returned JSON, the log and those calls, and the hooks in the recorder let a
 * test look at the session in the middle of a call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "ax/ax_action_performer.h"
#include "ax/ax_test_support.h"
#include "ax/session_manager.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_workspace.h"

namespace vexa {
namespace {

using platform::ActivationPolicy;
using platform::fake::FakeAccessibility;
using testing::FakeTree;

struct FlowCall {
  std::string what;
  json detail;
};

// The session's flow calls in order; a test may add what happens during a
// step or an end. The session calls it on the callers' threads, several at a time.
class WatchedFlows : public FlowRecording {
 public:
  void beginRecording(const std::string& app, const std::optional<std::string>& id,
                      const std::optional<std::string>&, BrowserToolsProvider) override {
    add({"begin", {app, id.value_or("")}});
  }
  void recordStep(const std::string& tool, const json& args, const std::optional<std::string>& title,
                  std::optional<int> count, const std::optional<std::string>&, const std::optional<std::string>& context,
                  bool) override {
    // The hook runs before add takes the lock, so a slow hook does not hold up other threads that
    // are recording.
    if (duringStep) duringStep();
    // Tests read these by position: 0 tool, 1 arguments, 2 window title, 3 element count, 4
    // context. A missing count becomes -1. The context must be present and hold valid JSON,
    // because it is dereferenced and parsed unchecked.
    add({"step", {tool, args, title.value_or(""), count.value_or(-1), json::parse(*context)}});
  }
  json endRecording(const std::optional<std::string>& name) override {
    if (duringEnd) duringEnd();
    // An end without a name is stored as JSON null, which keeps it apart from an empty name.
    add({"end", name ? json(*name) : json()});
    return json::object();
  }

  std::function<void()> duringStep;
  std::function<void()> duringEnd;
  std::vector<FlowCall> calls;  // written under lock

 private:
  void add(FlowCall call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  std::mutex lock;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    // Editor has a window in these tests and Daemonish has none. Clock is an accessory without a
    // window, so it stays out of the list of running applications.
    workspace->addRunning({303, "Editor", "org.example.Editor", ActivationPolicy::regular, {}});
    workspace->addRunning({505, "Daemonish", "org.example.Daemonish", ActivationPolicy::regular, {}});
    workspace->addRunning({606, "Clock", "org.example.Clock", ActivationPolicy::accessory, {}});
    workspace->readDesktopEntries(true);
    // Sketch is not running at first; launching its bundle id yields this process, pid 404.
    workspace->setLaunchResult("org.example.Sketch",
                               {404, "Sketch Pad", "org.example.Sketch", ActivationPolicy::regular, {}});
    std::filesystem::create_directories(home.path() / ".local/share");
    // Desktop entries come from the test data under the temporary home. XDG_DATA_DIRS then points
    // to a directory that does not exist, so entries installed on the machine cannot affect the
    // result.
    std::filesystem::copy(vexa::testing::testDataDir() + "/applications", home.path() / ".local/share/applications");
    ::setenv("XDG_DATA_DIRS", (home.path() / "none").c_str(), 1);
  }
  ~SessionTest() override { ::unsetenv("XDG_DATA_DIRS"); }

  std::string logText() { return log.text(); }

  // What f answers on another thread within five seconds; nothing while the
  // session stays held by the caller.
  template <class F>
  static auto fromAnotherThread(F f) -> std::optional<decltype(f())> {
    // Shared with the thread, because after a timeout the thread outlives this call and still
    // needs a promise to write to.
    auto answer = std::make_shared<std::promise<decltype(f())>>();
    auto future = answer->get_future();
    // Detached, since joining would hang the test in the very case it is meant to detect: a
    // session that does not answer.
    std::thread([f, answer] { answer->set_value(f()); }).detach();
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // Members are built in this order and destroyed in reverse. Each fake must come before the
  // backend that installs it.
  vexa::testing::ScopedTempHome home;
  FakeTree tree{FakeAccessibility::fromFixture(vexa::testing::testDataDir() + "/session_apps.json")};
  std::shared_ptr<platform::fake::FakeWorkspace> workspace = std::make_shared<platform::fake::FakeWorkspace>();
  std::shared_ptr<platform::fake::FakeEventPoster> poster = std::make_shared<platform::fake::FakeEventPoster>();
  platform::ScopedBackend<platform::Workspace> workspaceBackend{workspace};
  platform::ScopedBackend<platform::EventPoster> posterBackend{poster};
  testing::LogCapture log;
  WatchedFlows flows;
  std::vector<FlowCall>& flowCalls = flows.calls;
  // Declared last, so that the recorder and the backends exist before the session and outlive it.
  SessionManager session{flows};
};

TEST_F(SessionTest, StartsByIdOrNameAndAnswersTheScan) {
  auto report = session.startSession(std::nullopt, "org.example.Editor", true);
  EXPECT_EQ(report["app"], "Editor");
  EXPECT_EQ(report["window_title"], "Draft");
  EXPECT_EQ(report["element_count"], 4);
  EXPECT_NE(logText().find("[session] Started session: Editor (pid 303, 4 elements, activated=true)"),
            std::string::npos);
  ASSERT_EQ(flowCalls.size(), 1u);
  EXPECT_EQ(flowCalls[0].detail, json({"Editor", "org.example.Editor"}));
  // The scan must list the password field without ever reading its value.
  EXPECT_EQ(tree.fake->count("password", "read AXValue"), 0);

  // The name matches without regard to case, and the start works without activation.
  auto byName = session.startSession("editor", std::nullopt, false);
  EXPECT_EQ(byName["bundle_id"], "org.example.Editor");
  EXPECT_NE(logText().find("activated=false"), std::string::npos);
}

TEST_F(SessionTest, LaunchesAnInstalledApplicationFromItsDesktopEntry) {
  // No running application has this name, so the start goes through the desktop entry and the
  // launch result set in the fixture.
  auto report = session.startSession("sketch pad", std::nullopt, true);
  EXPECT_EQ(report["app"], "Sketch Pad");
  EXPECT_EQ(report["interactive_elements"][0]["tool"], "click_brush");
  ASSERT_EQ(workspace->launched().size(), 1u);
  EXPECT_EQ(workspace->launched()[0].first, "org.example.Sketch");
}

TEST_F(SessionTest, FailuresAnswerAndLeaveTheSessionAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> appName, bundleId;
    json expected;
  };
  // An empty bundle id counts as given: it passes the check for missing arguments and fails later,
  // at the search. Both lists of running applications leave out Clock.
  const Case cases[] = {
      {"neither name nor id", {}, {}, {{"error", "provide app_name or bundle_id"}}},
      {"unknown name", "Nope", {},
       {{"error", "app not found and could not auto-launch 'Nope'. Running apps: Editor, Daemonish"}}},
      {"empty bundle id", {}, "",
       {{"error", "app not found and could not auto-launch ''. Running apps: Editor, Daemonish"}}},
  };
  for (auto& c : cases) EXPECT_EQ(session.startSession(c.appName, c.bundleId, true), c.expected) << c.name;
  // None of the failed starts may leave a target behind.
  EXPECT_FALSE(session.targetAppSnapshot().has_value());

  tree.fake->setTrusted(false);
  auto denied = session.startSession("Editor", std::nullopt, true);
  EXPECT_EQ(denied["error"], "Accessibility permission denied");
  EXPECT_EQ(denied["hint"], "fake backend");
  tree.fake->setTrusted(true);
  // A busy service is no refusal.
  tree.fake->setBusy(true);
  // Permission is granted again here, so the error comes from the second check, the one for an
  // answer in time.
  auto busy = session.startSession("Editor", std::nullopt, true);
  EXPECT_EQ(busy["error"], "The accessibility service is busy: it did not answer within 10 s");
  tree.fake->setBusy(false);

  // Now the target is found but does not reach the front. The error names the application, and the
  // session still stays unattached.
  workspace->setActivationRefused(true);
  EXPECT_EQ(session.startSession("Editor", std::nullopt, true),
            json({{"error", "failed to activate Editor — another app held focus. Retry, or pass `activate: false` to "
                            "attach for read-only observation (system.* input won't reach it)."},
                  {"app", "Editor"},
                  {"bundle_id", "org.example.Editor"}}));
  workspace->setActivationRefused(false);
  EXPECT_FALSE(session.targetAppSnapshot().has_value());
}

TEST_F(SessionTest, AnApplicationWithoutAWindowIsAttachedButNotScanned) {
  // With activation on, the start polls for a window until its time runs out, then attaches
  // without scanning. It returns before the recording begins, hence no flow calls.
  auto report = session.startSession("Daemonish", std::nullopt, true);
  EXPECT_EQ(report["error"],
            "Daemonish is running but has no open window. Open a window (Ctrl+N, click its launcher, or pick from "
            "the app menu) and retry.");
  EXPECT_TRUE(report.contains("hint"));
  EXPECT_EQ(session.targetAppSnapshot()->processIdentifier, 505);
  EXPECT_FALSE(session.lastScanSnapshot().has_value());
  EXPECT_TRUE(flowCalls.empty());

  // With activation off there is no wait and no error: the scan runs and reports a placeholder
  // title.
  auto readOnly = session.startSession("Daemonish", std::nullopt, false);
  EXPECT_EQ(readOnly["window_title"], "(no windows)");
}

TEST_F(SessionTest, ElementActionsAnswerADiffAndRecordAStep) {
  // Both calls must answer with an error rather than fail when no session was started.
  EXPECT_EQ(session.performElementAction("click_save", {}), json({{"error", "no active session"}}));
  EXPECT_EQ(session.getPageInfo(), json({{"error", "no active session. Call session_start first."}}));
  session.startSession("Editor", std::nullopt, true);

  // The click shows up as a new value in another element, fill_state, since the diff covers the
  // whole scan and not only the element acted on.
  auto diff = session.performElementAction("click_save", json::object());
  EXPECT_EQ(diff["changed"], json::parse(R"([{"tool": "fill_state", "old_value": "draft", "new_value": "saved"}])"));
  ASSERT_EQ(flowCalls.back().what, "step");
  EXPECT_EQ(flowCalls.back().detail[0], "click_save");
  EXPECT_EQ(flowCalls.back().detail[3], 4);
  EXPECT_EQ(flowCalls.back().detail[4]["toolCount"], 4);

  // This action changes nothing in the scan, so the answer carries a warning beside the empty
  // diff.
  auto opened = session.performElementAction("open_size", {{"value", "L"}});
  EXPECT_EQ(opened["diff"], "no changes");
  EXPECT_NE(opened["warning"].get<std::string>().find("'open_size' is an open_ action"), std::string::npos);

  // The recorded step must hold the marker and not the typed text. The marker names the secure
  // field, as a word such as this one has no telling shape of its own.
  session.performElementAction("fill_password", {{"value", "hunter2"}});
  EXPECT_EQ(flowCalls.back().detail[1]["value"], "[REDACTED:secure_field]");

  EXPECT_EQ(session.performElementAction("click_missing", {}),
            json({{"error", "element 'click_missing' not found. Call get_page_info to refresh."}}));
  EXPECT_EQ(session.currentScanInfo()["element_count"], 4);
  // Nothing happened since the last diff moved the baseline forward, so a rescan finds no
  // difference.
  EXPECT_EQ(session.rescanWithDiff()["diff"], "no changes");
}

TEST_F(SessionTest, EndingSavesOrDiscardsTheFlow) {
  session.startSession("Editor", std::nullopt, true);
  // The first argument names the flow and the second picks a surface. With no surface given, the
  // application session ends.
  EXPECT_EQ(session.endSession("weekly report", std::nullopt), json({{"status", "ended"}, {"app", "Editor"}}));
  EXPECT_EQ(flowCalls.back().what, "end");
  EXPECT_EQ(flowCalls.back().detail, "weekly report");
  EXPECT_FALSE(session.targetAppSnapshot().has_value());

  // Ending with nothing attached is no error. The recorder is still told, with a null name.
  EXPECT_EQ(session.endSession(std::nullopt, std::nullopt), json({{"status", "ended"}, {"app", "none"}}));
  EXPECT_TRUE(flowCalls.back().detail.is_null());

  session.startSession("Editor", std::nullopt, true);
  session.markSafariSurface("https://mail.example.com/inbox");
  // The web surface is listed ahead of the application.
  EXPECT_EQ(session.activeSurfaces(), (std::vector<std::string>{"safari", "Editor"}));
  // The surface is found by the host of its address, without regard to case. Only that surface
  // ends; the application remains attached.
  EXPECT_EQ(session.endSession(std::nullopt, "MAIL.example.com"),
            json({{"status", "ended"}, {"surface", "safari"}, {"url", "https://mail.example.com/inbox"}}));
  EXPECT_TRUE(session.targetAppSnapshot().has_value());
  // Chrome was never marked active in this test, yet ending it by name answers the same way.
  EXPECT_EQ(session.endSession(std::nullopt, "chrome"), json({{"status", "ended"}, {"surface", "chrome"}}));
  EXPECT_EQ(session.endSession(std::nullopt, "EDITOR")["app"], "Editor");

  // An end that names nothing ends the web session beside the application too, and says so.
  session.startSession("Editor", std::nullopt, true);
  session.markChromeSurface();
  EXPECT_EQ(session.endSession(std::nullopt, std::nullopt),
            json({{"status", "ended"}, {"app", "Editor"}, {"surface", "chrome"}}));
  EXPECT_FALSE(session.chromeSessionActiveSnapshot());
}

TEST_F(SessionTest, TheFlowIsRecordedWhileOtherThreadsUseTheSession) {
  // The flow recording may take its time, and other threads keep using the session meanwhile.
  std::optional<bool> scannedDuringStep;
  flows.duringStep = [&] {
    // The hook runs inside the session's own call, and the question comes from a second thread. If
    // the session were held while recording, no answer would arrive within five seconds and the
    // optional would stay empty.
    scannedDuringStep = fromAnotherThread([this] { return session.lastScanSnapshot().has_value(); });
  };
  std::optional<bool> attachedDuringEnd;
  flows.duringEnd = [&] {
    attachedDuringEnd = fromAnotherThread([this] { return session.targetAppSnapshot().has_value(); });
  };
  session.startSession("Editor", std::nullopt, true);
  session.performElementAction("click_save", json::object());
  // Holds only if the other thread answered in time and also saw a scan; an empty optional does
  // not equal true.
  EXPECT_EQ(scannedDuringStep, true);
  session.endSession(std::nullopt, std::nullopt);
  // False, not empty, is expected: the other thread got its answer, and the target was already
  // gone.
  EXPECT_EQ(attachedDuringEnd, false) << "the session is ended before the flow is";
}

TEST_F(SessionTest, ElementActionsFromSeveralThreadsAtOnce) {
  session.startSession("Editor", std::nullopt, true);
  std::vector<std::future<std::vector<json>>> callers;
  // click_save appears twice so that two threads also use the same tool at once.
  for (const char* tool : {"click_save", "open_size", "click_save"})
    callers.push_back(std::async(std::launch::async, [this, tool] {
      // Each caller gathers 3 × 2 = 6 answers, 18 in all, and the checks run on the test's own
      // thread.
      std::vector<json> answers;
      for (int i = 0; i < 3; ++i) {
        answers.push_back(session.performElementAction(tool, json::object()));
        answers.push_back(session.rescanWithDiff());
      }
      return answers;
    }));
  // get() waits for the caller to finish and passes on any exception it threw. Only the absence of
  // errors is checked, because the diffs depend on how the threads interleave.
  for (auto& caller : callers)
    for (auto& answer : caller.get()) EXPECT_FALSE(answer.contains("error")) << answer;
  EXPECT_EQ(session.currentScanInfo()["element_count"], 4);
}

}  // namespace
}  // namespace vexa
