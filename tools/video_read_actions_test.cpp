// The "transcribe", "suggest_cuts" and "read" actions over fake tasks: the
// argument checks and their texts, the defaults handed to the tasks, the
// pre-filled answer of a task that stores nothing, and many calls at once.
#include "tools/video_read_actions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/file_util.h"
#include "base/test_support.h"
#include "platform/human_gate.h"
#include "tools/dispatch.h"
#include "tools/handler_registry.h"
#include "tools/tool_services_test_support.h"
#include "video/background_presets.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

// One call as a fake task saw it. Fields the task does not take stay empty; `numbers` holds lead,
// tail and gap in that order for suggest_cuts, and the frame rate alone for read.
struct TaskCall {
  std::string task;
  std::string input;
  std::string locale;
  std::vector<double> numbers;
};

// Fakes that record their arguments and answer "ok", so a test sees exactly what the argument
// checks let through. The revoice and defaultVoice functions stay empty here, and calling an empty
// std::function throws; RevoiceAction fills them in.
class VideoReadActions : public ::testing::Test {
 protected:
  VideoReadActions() {
    video = home.path() / "clip.mp4";
    // transcribe and suggest_cuts look for the file on disk, so it has to exist. The fakes never
    // open it, so its content does not matter. The temporary stream closes at the end of the
    // statement.
    std::ofstream(video) << "video";
    tasks.transcribe = [this](const fs::path& input, const std::string& locale) {
      return record({"transcribe", input.string(), locale, {}});
    };
    tasks.suggestCuts = [this](const fs::path& input, double lead, double tail, double gap) {
      return record({"suggest_cuts", input.string(), "", {lead, tail, gap}});
    };
    tasks.read = [this](const std::string& input, double fps) { return record({"read", input, "", {fps}}); };
  }

  json record(TaskCall call) {
    // Tasks run on job pool threads and can overlap. The tests read `calls` without the lock, but
    // only after the actions have returned.
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    return {{"status", "ok"}};
  }

  // Any action other than the two named, or none at all, goes to readAction.
  json act(const json& arguments) {
    std::string action = arguments.value("action", "");
    if (action == "transcribe") return transcribeAction(arguments, tasks);
    if (action == "suggest_cuts") return suggestCutsAction(arguments, tasks);
    return readAction(arguments, tasks);
  }

  // "~" resolves to this directory, so "~/clip.mp4" and `video` are the same file.
  testing::ScopedTempHome home;
  fs::path video;
  VideoReadTasks tasks;
  std::mutex mutex;
  std::vector<TaskCall> calls;
};

TEST_F(VideoReadActions, ArgumentErrorsAnswerBeforeAnyTask) {
  const std::string gone = (home.path() / "gone.mp4").string();
  // The "gone" rows pass a "~" path and expect the expanded one in the error, which shows that
  // expansion comes before the check on disk.
  const std::pair<json, std::string> cases[] = {
      {{{"action", "transcribe"}},
       "transcribe requires `input` \u2014 absolute path to an .mp4 (or any FFmpeg-readable file with audio)"},
      {{{"action", "transcribe"}, {"input", ""}},
       "transcribe requires `input` \u2014 absolute path to an .mp4 (or any FFmpeg-readable file with audio)"},
      {{{"action", "transcribe"}, {"input", 7}},
       "transcribe requires `input` \u2014 absolute path to an .mp4 (or any FFmpeg-readable file with audio)"},
      {{{"action", "transcribe"}, {"input", "~/gone.mp4"}}, "input not found: " + gone},
      {{{"action", "suggest_cuts"}}, "suggest_cuts requires `input`"},
      {{{"action", "suggest_cuts"}, {"input", "~/gone.mp4"}}, "input not found: " + gone},
      {{{"action", "read"}}, "read requires `input` \u2014 absolute path to an .mp4 (or any FFmpeg-readable video)"},
      {{{"action", "read"}, {"input", ""}},
       "read requires `input` \u2014 absolute path to an .mp4 (or any FFmpeg-readable video)"},
  };
  for (const auto& [arguments, text] : cases) EXPECT_EQ(act(arguments), (json{{"error", text}})) << arguments;
  // A refusal must come from the checks alone, with no task started.
  EXPECT_TRUE(calls.empty());
}

TEST_F(VideoReadActions, DefaultsAndGivenValuesReachTheTasks) {
  struct Case {
    json arguments;
    std::string input;
    std::string locale;
    std::vector<double> numbers;
  };
  const std::string path = video.string();
  // Zero and negative numbers are handed on unchanged, so lead_pad 0 stays 0 and does not become
  // 0.5. A quoted number, null or true is not a number and gives the default, as a numeric locale
  // gives "en-US".
  const Case cases[] = {
      {{{"action", "transcribe"}, {"input", "~/clip.mp4"}}, path, "en-US", {}},
      {{{"action", "transcribe"}, {"input", path}, {"locale", "fr-CA"}}, path, "fr-CA", {}},
      {{{"action", "transcribe"}, {"input", path}, {"locale", 3}}, path, "en-US", {}},
      {{{"action", "suggest_cuts"}, {"input", "~/clip.mp4"}}, path, "", {0.5, 1.0, 1.5}},
      {{{"action", "suggest_cuts"}, {"input", path}, {"lead_pad", 0}, {"tail_pad", 2.5}, {"min_gap", -1}},
       path, "", {0, 2.5, -1}},
      {{{"action", "suggest_cuts"}, {"input", path}, {"lead_pad", "0.2"}, {"tail_pad", nullptr}, {"min_gap", true}},
       path, "", {0.5, 1.0, 1.5}},
      // The reader expands the path itself, and also reports a missing one.
      {{{"action", "read"}, {"input", "~/gone.mp4"}}, "~/gone.mp4", "", {2.0}},
      {{{"action", "read"}, {"input", path}, {"fps", 4}}, path, "", {4.0}},
      {{{"action", "read"}, {"input", path}, {"fps", 0.25}}, path, "", {0.25}},
      {{{"action", "read"}, {"input", path}, {"fps", "4"}}, path, "", {2.0}},
  };
  for (const auto& c : cases) {
    // The rows share one fixture, so the record is emptied to make the count below belong to this
    // row.
    calls.clear();
    EXPECT_EQ(act(c.arguments), (json{{"status", "ok"}})) << c.arguments;
    // Stops the test here if nothing was recorded, since the next lines index the first call.
    ASSERT_EQ(calls.size(), 1u) << c.arguments;
    EXPECT_EQ(calls[0].task, c.arguments["action"]);
    EXPECT_EQ(calls[0].input, c.input) << c.arguments;
    EXPECT_EQ(calls[0].locale, c.locale) << c.arguments;
    EXPECT_EQ(calls[0].numbers, c.numbers) << c.arguments;
  }
}

TEST_F(VideoReadActions, ATaskThatStoresNothingLeavesThePrefilledAnswer) {
  // The generic parameter pack lets one lambda fit all four task signatures. The return type must
  // be spelled out, because a body that only throws would be deduced as void and not convert to a
  // json task.
  auto fail = [](auto...) -> json { throw std::runtime_error("recogniser crashed"); };
  VideoReadTasks failing{fail, fail, fail, fail, [] { return std::string("brian"); }};
  const std::string path = video.string();
  // The exception does not reach the caller; each action answers with its own name in the error.
  EXPECT_EQ(transcribeAction({{"input", path}}, failing), (json{{"error", "transcribe did not complete"}}));
  EXPECT_EQ(suggestCutsAction({{"input", path}}, failing), (json{{"error", "suggest_cuts did not complete"}}));
  EXPECT_EQ(readAction({{"input", path}}, failing), (json{{"error", "read did not complete"}}));
}

TEST_F(VideoReadActions, SixteenCallsWaitingAtOnceAllFinish) {
  // More callers than the job pool has threads; every one of them is answered.
  std::vector<std::thread> callers;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<json> answers(16);
  for (int i = 0; i < 16; ++i)
    callers.emplace_back([&, i] {
      // Even numbers send suggest_cuts and odd ones read, eight of each. `i` is captured by value
      // because the loop goes on changing it.
      answers[i] = act({{"action", i % 2 ? "read" : "suggest_cuts"}, {"input", video.string()}});
    });
  // Every thread must be joined before the answers and the recorded calls are read.
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, (json{{"status", "ok"}}));
  EXPECT_EQ(calls.size(), 16u);
}

// Adds a real HumanGate and a recording revoice task to the base fixture. The default voice
// "alloy" differs from the "nova" a test names, so a defaulted voice can be told from a given one.
class RevoiceAction : public VideoReadActions {
 protected:
  RevoiceAction() {
    tasks.revoice = [this](const RevoiceRequest& request) {
      // Needs no lock, because these tests make one revoice call at a time and each waits for its
      // task.
      revoices.push_back(request);
      return json{{"status", "ok"}};
    };
    tasks.defaultVoice = [] { return std::string("alloy"); };
  }
  // Fills in the test clip unless the call names an input. Pass an object, even an empty one,
  // since json::value throws on null.
  json revoice(json arguments) {
    arguments["input"] = arguments.value("input", video.string());
    return revoiceAction(arguments, tasks, gate);
  }
  // The human confirms a request of this reason.
  void resumeFor(const std::string& reason) {
    gate.request(reason, "confirm?");
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(gate.resume(std::nullopt)["status"], "resumed");
  }

  HumanGate gate;
  std::vector<RevoiceRequest> revoices;
};

TEST_F(RevoiceAction, ChecksDefaultsAndOneApprovalPerResume) {
  EXPECT_EQ(revoiceAction({{"input", ""}}, tasks, gate),
            (json{{"error", "revoice requires `input` \u2014 absolute path to an .mp4 with speech"}}));
  EXPECT_EQ(revoice({{"input", "~/gone.mp4"}}),
            (json{{"error", "input not found: " + (home.path() / "gone.mp4").string()}}));
  EXPECT_TRUE(revoices.empty());

  struct Case {
    const char* name;
    json arguments;
    const char* resumed;  // the reason the human confirmed before the call
    bool approved;
  };
  // The rows share one gate, so their order matters. The third row's resume is not used, as its
  // call lacks "approved"; the fourth call finds that approval and spends it, and the fifth finds
  // none. In the last row the human confirmed a different reason, which does not count.
  const Case cases[] = {
      {"defaults", json::object(), nullptr, false},
      {"approved without a resume", {{"approved", true}}, nullptr, false},
      {"confirm is not approval", {{"confirm", true}}, "revoice_approval", false},
      {"the earlier resume is still unspent", {{"approved", true}}, nullptr, true},
      {"spent", {{"approved", true}}, nullptr, false},
      {"a resume for another reason", {{"approved", true}}, "narrate_video_approval", false},
  };
  for (const auto& c : cases) {
    if (c.resumed) resumeFor(c.resumed);
    revoices.clear();
    EXPECT_EQ(revoice(c.arguments), (json{{"status", "ok"}})) << c.name;
    ASSERT_EQ(revoices.size(), 1u) << c.name;
    const auto& r = revoices[0];
    EXPECT_EQ(r.input, video) << c.name;
    EXPECT_EQ(r.voice, "alloy") << c.name;
    EXPECT_EQ(r.locale, "en-US") << c.name;
    EXPECT_FALSE(r.subtitles) << c.name;
    EXPECT_FALSE(r.background) << c.name;
    EXPECT_EQ(r.approved, c.approved) << c.name;
  }

  revoices.clear();
  // Every optional value is given here, so none of the defaults checked above may show through;
  // the upper-case background must resolve to the "dusk" preset.
  revoice({{"input", "~/clip.mp4"}, {"voice", "nova"}, {"locale", "es-ES"}, {"subtitles", true}, {"background", "DUSK"}});
  ASSERT_EQ(revoices.size(), 1u);
  EXPECT_EQ(revoices[0].input, video);
  EXPECT_EQ(revoices[0].voice, "nova");
  EXPECT_EQ(revoices[0].locale, "es-ES");
  EXPECT_TRUE(revoices[0].subtitles);
  EXPECT_EQ(revoices[0].background, BackgroundPresets::preset("dusk"));
}

TEST_F(RevoiceAction, AnUnknownBackgroundIsRefusedAfterTheApprovalIsSpent) {
  resumeFor("revoice_approval");
  EXPECT_EQ(revoice({{"approved", true}, {"background", "Neon"}}),
            (json{{"error", "unknown background preset 'Neon'"}}));
  EXPECT_TRUE(revoices.empty());
  // The refused call has already taken the approval, so trying again with a valid background needs
  // another resume.
  EXPECT_FALSE(gate.consumeApproval("revoice_approval"));
  // Without approval the refusal is the same.
  EXPECT_EQ(revoice({{"background", "neon"}}), (json{{"error", "unknown background preset 'neon'"}}));
}

TEST_F(RevoiceAction, ATaskThatStoresNothingLeavesThePrefilledAnswer) {
  // Replaces the recording task set by the fixture's constructor; the action reads the table at
  // call time, so the change takes effect.
  tasks.revoice = [](const RevoiceRequest&) -> json { throw std::runtime_error("narration crashed"); };
  EXPECT_EQ(revoice(json::object()), (json{{"error", "revoice did not complete"}}));
}

TEST(RecordingDispatch, AnActionOfNoKindIsRefusedByName) {
  RouterSession session;
  // No callTool is set on this context, as the refusal needs no nested call.
  DispatchContext router{nullptr, session};
  EXPECT_EQ(dispatch("recording", {{"action", "transcode"}}, router, sharedHandlers()),
            (json{{"error", "recording: unknown action 'transcode'"}}));
}

}  // namespace
}  // namespace vexa::tools
