// The "recording" tool's captures and demo bags, and the session's demo
// segments, over a fake tab recorder and fake nested tools.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/paths.h"
#include "base/test_support.h"
#include "recording/demo_bag.h"
#include "recording/recording_output_dir.h"
#include "recording/recording_output_name.h"
#include "tools/demo_segments.h"
#include "tools/dispatch.h"
#include "tools/narrative_actions.h"
#include "tools/tab_recorder.h"
#include "tools/tool_services_test_support.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

// Start and stop only log themselves and return fixed answers. They do not change `running` or
// `recording`, so a test sets both flags by hand to choose the state the handlers see.
class FakeTabRecorder : public TabRecorder {
 public:
  bool running = false;
  bool recording = false;
  // One pair of frame rate and quality per start, in call order.
  std::vector<std::pair<int, int>> starts;
  int stops = 0;

  bool isRunning() override { return running; }
  bool isRecording() override { return recording; }
  json startTabRecording(int fps, int quality) override {
    starts.emplace_back(fps, quality);
    return {{"status", "recording"}, {"path", "/tab.mp4"}, {"transport", "cdp-screencast-avwriter"}, {"fps", fps}};
  }
  json stopTabRecording() override {
    ++stops;
    return {{"status", "saved"}, {"path", "/tab.mp4"}, {"duration_seconds", 2.5}, {"transport", "cdp-screencast-avwriter"}};
  }
};

// One call that went through the router, with the arguments as they arrived there.
struct NestedCall {
  std::string name;
  json arguments;
};

// Nested calls are recorded and answered from a table by name.
class RecordingToolTest : public ::testing::Test {
 protected:
  // A nested "recording" call is dispatched to the real handlers, while other names get a prepared
  // answer or {"status": "ok"}. A start that falls through to `start_recording` therefore ends in
  // the table and reaches no real recorder. The outer call is logged before the one it causes.
  RecordingToolTest() {
    router.callTool = [this](const std::string& name, const json& arguments) {
      nested.push_back({name, arguments});
      if (name == "recording") return dispatch(name, arguments, router, handlers());
      auto answer = answers.find(name);
      return answer != answers.end() ? answer->second : json{{"status", "ok"}};
    };
  }
  // The demo bag and the pending name and folder are shared by the whole process, so whatever a
  // test leaves in them would reach the next one. This body runs before the members are destroyed,
  // so the bag is closed while the temporary home still exists.
  ~RecordingToolTest() override {
    sharedDemoBag().close();
    RecordingOutputName::shared().consume();
    RecordingOutputDir::shared().consume();
  }

  // Dispatches directly, not through `router.callTool`, so the "recording" call itself is not
  // logged and `nested` holds just what this one call caused.
  json recording(const json& arguments) {
    nested.clear();
    return dispatch("recording", arguments, router, handlers());
  }
  std::vector<std::string> nestedNames() const {
    std::vector<std::string> names;
    for (const auto& call : nested) names.push_back(call.name);
    return names;
  }
  fs::path recordings() const { return base::recordingsDir(); }

  // The handlers are made once, as the server's are, over a tab recorder
  // that each test starts afresh.
  static FakeTabRecorder& fakeTab() {
    // Made once and not deleted, because the static handlers hold its address until the process
    // ends.
    static auto* made = new FakeTabRecorder;
    return *made;
  }
  static const HandlerRegistry& handlers() {
    // Only the tab recorder is replaced; the other services are the shared ones. Being static, the
    // registry is built on first use and serves all tests after that.
    static const HandlerRegistry made = builtInHandlers(overriding(sharedToolServices(), {.tabRecorder = &fakeTab()}));
    return made;
  }

  // Declared first, so the temporary home is in place before the other members are built and goes
  // away after them.
  testing::ScopedTempHome home;
  // Assigning a new value resets the flags and logs but keeps the object at the same address,
  // which the handlers already hold. Binding to a fresh object instead would leave the handlers
  // with the old one.
  FakeTabRecorder& tab = fakeTab() = FakeTabRecorder();
  std::map<std::string, json> answers;
  std::vector<NestedCall> nested;
  // Must stay above `router`, which is initialised from it.
  RouterSession session;
  DispatchContext router{nullptr, session};
};

// The tab recorder is used only when the surface resolves to "browser" and Chrome runs. The other
// cases must reach `start_recording` and leave the tab recorder alone.
TEST_F(RecordingToolTest, StartChoosesTheRecorder) {
  struct Case {
    const char* name;
    json arguments;
    bool chromeRuns;
    bool tabRecording;
  };
  const std::vector<Case> cases = {
      {"Browser in any case", {{"surface", "BrOwSeR"}}, true, true},
      {"mode alone", {{"mode", "browser"}}, true, true},
      {"a surface that is no text lets mode decide", {{"surface", 3}, {"mode", "Browser"}}, true, true},
      {"a text surface wins over mode", {{"surface", "display"}, {"mode", "browser"}}, true, false},
      {"browser without Chrome", {{"surface", "browser"}, {"output_name", "x"}}, false, false},
      {"display", {{"mode", "display"}}, true, false},
      {"nothing", json::object(), true, false},
  };
  for (const auto& c : cases) {
    tab.running = c.chromeRuns;
    // The cases share one fixture, so the fake's log is emptied by hand; `recording` empties
    // `nested` itself.
    tab.starts.clear();
    json arguments = c.arguments;
    arguments["action"] = "start";
    json result = recording(arguments);
    if (c.tabRecording) {
      // Exactly one start, with the 15 frames per second and quality 92 set as constants beside
      // the handler.
      EXPECT_EQ(tab.starts, (std::vector<std::pair<int, int>>{{15, 92}})) << c.name;
      EXPECT_EQ(result["fps"], 15) << c.name;
      EXPECT_TRUE(nested.empty()) << c.name;
    } else {
      EXPECT_TRUE(tab.starts.empty()) << c.name;
      ASSERT_EQ(nestedNames(), std::vector<std::string>{"start_recording"}) << c.name;
      // `action` is part of the comparison too: the handler forwards its arguments whole and
      // strips nothing.
      EXPECT_EQ(nested[0].arguments, arguments) << c.name << ": the same arguments, surface included";
    }
    // The fakes do not consume a stem, so the "x" from the case without Chrome would otherwise
    // still be pending in the next one.
    RecordingOutputName::shared().consume();
  }
}

// The tab fake leaves the pending stem alone, so what the handler set can be read back after the
// start.
TEST_F(RecordingToolTest, OutputNameBecomesThePendingStemFirst) {
  struct Case {
    const char* name;
    json outputName;
    std::optional<std::string> stem;
  };
  // In the first case the space becomes a hyphen and the closing mark is dropped. "///" has
  // nothing left after cleaning, and 7 is no text, so neither reaches `setPending`.
  const std::vector<Case> cases = {
      {"two words and a mark", "Checkout flow!", "Checkout-flow"},
      {"only slashes set nothing", "///", "earlier"},
      {"no text sets nothing", 7, "earlier"},
  };
  for (const auto& c : cases) {
    // A stem set beforehand tells "left alone" apart from "cleared": with nothing pending, both
    // would read as empty.
    RecordingOutputName::shared().setPending("earlier");
    tab.running = true;
    recording({{"action", "start"}, {"surface", "browser"}, {"output_name", c.outputName}});
    EXPECT_EQ(RecordingOutputName::shared().consume(), c.stem) << c.name;
  }
}

TEST_F(RecordingToolTest, StopAsksTheTabRecorderFirst) {
  tab.recording = true;
  // The surface says "display" on purpose: a running tab recording must still be the one that
  // stops.
  json stopped = recording({{"action", "stop"}, {"surface", "display"}});
  EXPECT_EQ(stopped["status"], "saved");
  EXPECT_EQ(tab.stops, 1);
  EXPECT_TRUE(nested.empty());

  // The fake does not clear this flag on stop, so the second half has to do it before a stop can
  // fall through to `stop_recording`.
  tab.recording = false;
  answers["stop_recording"] = {{"error", "not recording"}};
  EXPECT_EQ(recording({{"action", "stop"}, {"surface", "browser"}}), (json{{"error", "not recording"}}));
  ASSERT_EQ(nestedNames(), std::vector<std::string>{"stop_recording"});
  EXPECT_EQ(nested[0].arguments, (json{{"action", "stop"}, {"surface", "browser"}}));
}

// The steps run in order on one shared bag, and each relies on the state the one before it left,
// so they cannot be reordered or run alone.
TEST_F(RecordingToolTest, StartAndEndDemo) {
  struct Step {
    const char* name;
    json arguments;
    json expected;  // "<root>" stands for the demo's folder
  };
  // The folder is named after the stored id. From "  My Demo/2024: intro " the outer spaces go,
  // inner spaces become "-", and "/" and ":" become "_", which is why the colon and space after
  // 2024 end up as "_-".
  const std::string root = (recordings() / "My-Demo_2024_-intro").string();
  const json opened = {{"status", "demo_open"},
                       {"id", "My-Demo_2024_-intro"},
                       {"root", root},
                       {"hint", "Each session start/end while this bag is open auto-records a segment."}};
  const std::vector<Step> steps = {
      {"end with none open", {{"action", "end_demo"}}, {{"error", "no demo is open"}}},
      {"no id", {{"action", "start_demo"}}, {{"error", "missing 'id' for start_demo"}}},
      {"empty id", {{"action", "start_demo"}, {"id", ""}}, {{"error", "missing 'id' for start_demo"}}},
      {"open", {{"action", "start_demo"}, {"id", "  My Demo/2024: intro "}}, opened},
      {"the id as sent differs from the stored one",
       {{"action", "start_demo"}, {"id", "  My Demo/2024: intro "}},
       {{"error", "demo 'My-Demo_2024_-intro' is already open \u2014 call end_demo first"},
        {"open_demo_id", "My-Demo_2024_-intro"}}},
      {"the open id resumes", {{"action", "start_demo"}, {"id", "My-Demo_2024_-intro"}}, opened},
      {"end",
       {{"action", "end_demo"}},
       {{"status", "demo_closed"},
        {"manifest", {{"id", "My-Demo_2024_-intro"}, {"root", root}, {"segments", json::array()}}}}},
      {"end again", {{"action", "end_demo"}}, {{"error", "no demo is open"}}},
  };
  // Whole answers are compared, so an extra key fails a step as surely as a wrong one.
  for (const auto& step : steps) EXPECT_EQ(recording(step.arguments), step.expected) << step.name;
  // The manifest file must outlast the close; ending a demo does not remove its folder.
  EXPECT_TRUE(fs::exists(fs::path(root) / "demo.json"));
}

// A regular file already has the name the demo's folder would need, so the bag cannot create it
// and the handler must answer with an error.
TEST_F(RecordingToolTest, ADemoThatCannotBeOpened) {
  fs::create_directories(recordings());
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // before the demo is started.
  std::ofstream(recordings() / "blocked") << "a file in the way";
  EXPECT_EQ(recording({{"action", "start_demo"}, {"id", "blocked"}}),
            (json{{"error", "failed to open demo bag for 'blocked'"}}));
}

// The session's demo steps, over the real bag and the "recording" tool with
// fake recorders below it.
class DemoSegmentsTest : public RecordingToolTest {
 protected:
  DemoSegmentsTest() {
    // The callables read the flags each time they are asked, so a test can change a flag after
    // construction and the next segment step sees it.
    services.chromeIsRunning = [this] { return chromeRuns; };
    services.recordingRuns = [this] { return recorderRuns; };
    // The base constructor has already set `router.callTool`, so this copy carries the logging and
    // the answer table with it.
    services.callTool = router.callTool;
    answers["start_recording"] = {{"status", "recording"}, {"mode", "display"}};
    answers["stop_recording"] = {{"status", "saved"}, {"path", "/screen.mp4"}, {"duration_seconds", 4.5}};
  }
  fs::path openDemo() { return *sharedDemoBag().open("session-demo"); }
  json meta(const std::string& segment) {
    return base::parseJson(base::readFile(sharedDemoBag().rootDir().value_or(lastRoot) / segment / "meta.json")
                               .value_or("null"))
        .value_or(nullptr);
  }

  bool chromeRuns = true;
  bool recorderRuns = false;
  fs::path lastRoot;
  // The bag, folder and name are the shared ones that the handlers also use. The three empty
  // callables are filled in by the constructor.
  DemoSegmentServices services{sharedDemoBag(), RecordingOutputDir::shared(), RecordingOutputName::shared(), {}, {}, {}};
};

// Without an open demo the session's answer must come back unchanged, with no key added and no
// recorder asked.
TEST_F(DemoSegmentsTest, NothingWithoutAnOpenDemo) {
  json result = {{"status", "started"}, {"app", "Form"}};
  beginDemoSegment(result, "Form", services);
  EXPECT_EQ(result, (json{{"status", "started"}, {"app", "Form"}}));
  EXPECT_TRUE(nested.empty());
}

// A session start adds one of three keys: `demo_segment` when recording began,
// `demo_segment_skipped` when it was not attempted, and `demo_segment_error` when the recorder was
// asked but did not start.
TEST_F(DemoSegmentsTest, StartOutcomes) {
  struct Case {
    const char* name;
    json startResult;
    bool chromeRuns;
    // The answer to every Chrome check after the first. With true and then false, a case plays a
    // Chrome that exits while the recording is being started.
    bool chromeAfterStart;
    json recordingAnswer;  // of "start_recording"; null: the default
    const char* key;
    json value;
    std::vector<std::string> nested;
  };
  const std::vector<Case> cases = {
      {"a failed start",
       {{"error", "no such app"}},
       true, true, nullptr,
       "demo_segment_skipped",
       {{"reason", "session_start failed; no recording captured for this segment"}},
       {}},
      {"a Chrome crash",
       {{"error", "Chrome crashed on launch (exit 9)"}, {"browser", "chrome"}},
       true, true, nullptr,
       "demo_segment_skipped",
       {{"reason", "session_start failed; no recording captured for this segment"},
        {"hint", "Chrome's automation profile crashed. Retry the start with `reset_profile: true`."}},
       {}},
      {"a web start without Chrome",
       {{"status", "started"}, {"browser", "chrome"}, {"url", "https://shop.example.com/a?b=c"}},
       false, false, nullptr,
       "demo_segment_skipped",
       {{"reason", "Chrome's automation process is not running \u2014 segment recording skipped"},
        {"hint", "Retry session start with `reset_profile: true` (Vexa will rotate a corrupted profile, common "
                 "after force-quit / Chrome update / system update)."}},
       {}},
      {"a native start",
       {{"status", "started"}, {"app", "Form"}, {"bundle_id", "org.example.form"}},
       false, false, nullptr,
       "demo_segment",
       {{"dir", "seg-01-org.example.form"}, {"target", "org.example.form"}, {"kind", "native"}},
       {"recording", "start_recording"}},
      {"a web start falls back to the display",
       {{"status", "started"}, {"browser", "chrome"}, {"url", "https://shop.example.com/a?b=c"}},
       true, true, nullptr,
       "demo_segment",
       {{"dir", "seg-01-shop.example.com"}, {"target", "shop.example.com"}, {"kind", "browser"}},
       {"recording", "start_recording"}},
      {"a recording that does not start",
       {{"status", "started"}, {"app", "Form"}},
       true, true, {{"error", "already recording"}},
       "demo_segment_error",
       {{"error", "already recording"}},
       {"recording", "start_recording"}},
      {"a recording answer without status or error",
       {{"status", "started"}, {"browser", "chrome"}, {"url", "about:blank"}},
       true, false, {{"mode", "display"}},
       "demo_segment_error",
       {{"error", "recording start returned no status"},
        {"hint", "Chrome's automation process exited after session start. Try `reset_profile: true` on the next "
                 "session start."}},
       {"recording", "start_recording"}},
  };
  for (const auto& c : cases) {
    auto root = openDemo();
    int checks = 0;
    // Captures locals of this loop pass by reference, so the callable must not be used after the
    // pass ends; each pass installs its own.
    services.chromeIsRunning = [&] { return ++checks == 1 ? c.chromeRuns : c.chromeAfterStart; };
    // Null keeps the default answer. A replaced one is put back at the end of the pass, or later
    // cases would fail to start as well.
    if (!c.recordingAnswer.is_null()) answers["start_recording"] = c.recordingAnswer;
    nested.clear();
    json result = c.startResult;
    beginDemoSegment(result, "hint", services);
    EXPECT_EQ(result[c.key], c.value) << c.name;
    EXPECT_EQ(nestedNames(), c.nested) << c.name;
    if (std::string(c.key) == "demo_segment") {
      EXPECT_TRUE(sharedDemoBag().hasCurrentSegment()) << c.name;
      // Entry 0 is the outer "recording" call and entry 1 the start it forwarded. A web case still
      // asks for "browser" here: the fake tab recorder is not running, so the request falls
      // through with its mode unchanged.
      EXPECT_EQ(nested[1].arguments, (json{{"action", "start"}, {"mode", c.value["kind"] == "browser" ? "browser" : "display"}}))
          << c.name;
      // The faked start consumes nothing, so the folder and file name meant for the recorder can
      // still be read here.
      EXPECT_EQ(RecordingOutputDir::shared().consume(), (root / c.value["dir"].get<std::string>()).string()) << c.name;
      EXPECT_EQ(RecordingOutputName::shared().consume(), "video") << c.name;
    } else {
      EXPECT_FALSE(sharedDemoBag().hasCurrentSegment()) << c.name << ": the segment is forgotten";
    }
    answers["start_recording"] = {{"status", "recording"}, {"mode", "display"}};
    // The same demo id is opened in each pass. Closing the bag and deleting its folder lets
    // segment numbers begin at seg-01 again, as the expected values need.
    sharedDemoBag().close();
    fs::remove_all(root);
    // Cases that recorded nothing skip the checks that consume these, so both are emptied here for
    // all of them.
    RecordingOutputDir::shared().consume();
    RecordingOutputName::shared().consume();
  }
}

// A recorder still running when a new segment begins is stopped before the new recording starts,
// and its file is reported in the session's answer.
TEST_F(DemoSegmentsTest, AnOrphanRecordingIsStoppedFirst) {
  testing::LogCapture log;
  openDemo();
  recorderRuns = true;
  json result = {{"status", "started"}, {"app", "Form"}};
  beginDemoSegment(result, "Form", services);
  // Each "recording" entry is followed by the call it forwarded, so the four names are one stop
  // and then one start.
  EXPECT_EQ(nestedNames(), (std::vector<std::string>{"recording", "stop_recording", "recording", "start_recording"}));
  EXPECT_EQ(result["demo_orphan_recording_stopped"], (json{{"path", "/screen.mp4"}, {"duration_seconds", 4.5}}));
  EXPECT_EQ(result["demo_segment"]["dir"], "seg-01-Form");
  EXPECT_TRUE(log.contains("[demo-bag] stopped orphan recording before new segment: /screen.mp4")) << log.text();

  // `recorderRuns` is still true, since the faked stop does not change it, so the second begin
  // finds an orphan again. This stop answer has no duration, which is reported as 0.
  answers["stop_recording"] = {{"status", "saved"}, {"path", "/other.mp4"}};
  json again = {{"status", "started"}, {"app", "Form"}};
  beginDemoSegment(again, "Form", services);
  EXPECT_EQ(again["demo_orphan_recording_stopped"], (json{{"path", "/other.mp4"}, {"duration_seconds", 0}}));
}

// Finishing must write the segment's meta.json and leave no current segment, so a later stop has
// nothing to do.
TEST_F(DemoSegmentsTest, TheEndFinishesTheSegment) {
  auto root = openDemo();
  json result = {{"status", "started"}, {"app", "Form"}};
  beginDemoSegment(result, "Form", services);
  struct Case {
    const char* name;
    json stopAnswer;
    std::optional<std::string> target;
    json meta;
  };
  // The kind comes from how the recording was stopped, not from how the segment began: both
  // segments start as the native app "Form", yet the answer with the screencast transport is
  // written as "browser".
  const std::vector<Case> cases = {
      {"no target: unknown",
       {{"status", "saved"}, {"path", "/screen.mp4"}, {"duration_seconds", 4.5}},
       std::nullopt,
       {{"duration", 4.5}, {"kind", "native"}, {"mp4", "/screen.mp4"}, {"target", "unknown"}}},
      {"a tab recording",
       {{"status", "saved"}, {"path", "/tab.mp4"}, {"duration_seconds", 2}, {"transport", "cdp-screencast-avwriter"}},
       "shop.example.com",
       {{"duration", 2.0}, {"kind", "browser"}, {"mp4", "/tab.mp4"}, {"target", "shop.example.com"}}},
  };
  for (const auto& c : cases) {
    // The first segment is begun before the loop. Finishing it clears the current segment, so the
    // second case has to begin its own.
    if (!sharedDemoBag().hasCurrentSegment()) {
      json next = {{"status", "started"}, {"app", "Form"}};
      beginDemoSegment(next, "Form", services);
    }
    // Read before the stop and finish, because afterwards the bag no longer names this segment.
    auto segment = *sharedDemoBag().currentSegmentDir();
    answers["stop_recording"] = c.stopAnswer;
    nested.clear();
    auto stop = stopDemoSegment(services);
    EXPECT_EQ(stop.segmentDir, segment) << c.name;
    EXPECT_EQ(nestedNames(), (std::vector<std::string>{"recording", "stop_recording"})) << c.name;
    finishDemoSegment(stop, c.target, services);
    json written = base::parseJson(*base::readFile(segment / "meta.json")).value_or(nullptr);
    // Left out so that the remaining four keys can be compared exactly.
    written.erase("ended_at");
    EXPECT_EQ(written, c.meta) << c.name;
    EXPECT_FALSE(sharedDemoBag().hasCurrentSegment()) << c.name;
  }

  nested.clear();
  auto idle = stopDemoSegment(services);
  EXPECT_EQ(idle.segmentDir, std::nullopt);
  EXPECT_EQ(idle.stopResult, std::nullopt);
  EXPECT_TRUE(nested.empty()) << "nothing to stop without a current segment";
  // Two cases, two finished segments; the idle stop above must not have added a third.
  EXPECT_EQ(sharedDemoBag().close()->at("segments").size(), 2u);
}


// The end's narrative step between the stop and the finish: checked against
// the stopped recording's length and saved into the segment it finishes.
TEST_F(DemoSegmentsTest, TheEndSavesTheNarrativeIntoTheSegment) {
  // The spans cover 0 to 10 seconds. A recording of 10.2 seconds is accepted, so a short uncovered
  // tail is tolerated, while one of 30 seconds leaves 20 seconds bare and is refused.
  const json valid = json::parse(R"({"voice":"brian","spans":[{"t":0,"to":4,"op":"keep","say":"Hi."},{"t":4,"to":10,"op":"cut"}]})");
  const std::string ignored =
      "narrative ignored \u2014 no demo bag is open. Wrap your flow with recording start_demo first.";
  struct Case {
    const char* name;
    bool demoOpen;
    double stopDuration;
    json keys;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"saved into the segment", true, 10.2, {{"narrative_saved", true}}, true},
      {"failing the stopped length", true, 30,
       {{"narrative_error",
         "spans cover [0, 10.0] but recording is 30.0s \u2014 extend the last span or add one to cover the tail"}},
       false},
      {"no demo open", false, 10, {{"narrative_error", ignored}}, false},
  };
  for (const auto& c : cases) {
    // Stays empty when no demo is opened, which also skips the file checks at the end of the pass.
    std::optional<fs::path> root;
    if (c.demoOpen) {
      root = openDemo();
      json started = {{"status", "started"}, {"app", "Form"}};
      beginDemoSegment(started, "Form", services);
    }
    answers["stop_recording"] = {{"status", "saved"}, {"path", "/screen.mp4"}, {"duration_seconds", c.stopDuration}};
    auto stop = stopDemoSegment(services);
    // The narrative is judged after the stop, because only then is the recorded length known, and
    // before the finish, while the segment's folder is at hand.
    auto narrative = sessionNarrative({{"note", "n"}, {"narrative", valid}}, stop.segmentDir, stop.durationSeconds());
    ASSERT_TRUE(narrative) << c.name;
    json result = {{"status", "ended"}};
    finishDemoSegment(stop, "Form", services);
    // Adds the outcome to the session's answer, either `narrative_saved` or `narrative_error`. The
    // comparison below is exact, so no other key may appear.
    narrative->addTo(result);
    json expected = c.keys;
    expected["status"] = "ended";
    EXPECT_EQ(result, expected) << c.name;
    if (!root) continue;
    fs::path segment = *root / "seg-01-Form";
    // A missing file reads as empty text, which does not parse and gives an empty optional. A
    // refused narrative must therefore leave no readable narrative.json behind.
    EXPECT_EQ(base::parseJson(base::readFile(segment / "narrative.json").value_or("")),
              c.saved ? std::optional<json>(valid) : std::nullopt)
        << c.name;
    // The segment is finished whatever became of the narrative.
    EXPECT_EQ(base::parseJson(*base::readFile(segment / "meta.json")).value_or(nullptr).value("duration", 0.0),
              c.stopDuration)
        << c.name;
    // With the bag closed and its folder gone, the next open begins at seg-01 again, the name
    // these checks expect.
    sharedDemoBag().close();
    fs::remove_all(*root);
  }
}

}  // namespace
}  // namespace vexa::tools
