// "narrate_video" through its two calls: the checks and their texts (the
// input video's presence among them) before any gate or speech, the preview
// under an open gate, one approval per resume (spent even when a later
// argument is refused), and the narration itself on a generated clip once
// approved.
#include "tools/narrate_actions.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "platform/human_gate.h"
#include "speech/tts_manager.h"
#include "video/testing/counting_provider.h"
#include "video/testing/media_fixtures.h"

namespace vexa::tools {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

// A configured cloud voice that answers every line with the same clip.
class OneClipVoice : public CountingProvider {
 public:
  // The clip's bytes go to the counting base, whose call counter tells the tests whether speech
  // was asked for.
  explicit OneClipVoice(std::optional<std::string> clip) : CountingProvider(std::move(clip)) {}
  std::string providerId() const override { return "openai"; }
};

// Joins a gate on a hand-driven clock, a counting voice and a temporary folder, so that approval
// age, speech calls and output files can each be checked.
class NarrateVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before the folder and the manager are made, and the test body does not
    // run.
    if (!ffmpegPresent()) GTEST_SKIP() << "the ffmpeg command is missing";
    dir = *base::makeTempDir("vexa-narrate-action-");
    writeTone(dir / "line.wav", 0.4, "wav", 880);
    // The fixture keeps its own pointer to the voice beside the manager's, so a test can read the
    // call count afterwards.
    voice = std::make_shared<OneClipVoice>(readAll(dir / "line.wav"));
    manager = std::make_unique<TTSManager>(std::vector<std::shared_ptr<TTSProvider>>{voice});
    seams.settle = 20ms;
  }
  ~NarrateVideoTest() override {
    std::error_code ec;
    // With the error_code overload a failed removal cannot throw out of the destructor.
    fs::remove_all(dir, ec);
  }

  json call(json arguments) { return narrateVideo(arguments, gate, *manager, seams); }

  // Arguments that pass the script checks. The video they name does not exist until a test makes
  // it, which the "input not found" cases rely on.
  json valid(json extra = json::object()) {
    json arguments = {{"input", (dir / "demo.mp4").string()},
                      {"script", {{{"t", 0.5}, {"text", "Hello there."}}}}};
    // Replaces whole top-level keys, so an "input" or "script" in the extras takes the place of
    // the default one.
    arguments.update(extra);
    return arguments;
  }

  // The human confirms: the gate that the last call opened is resumed.
  void confirm() { ASSERT_EQ(gate.resume(std::nullopt)["status"], "resumed"); }

  // The gate's time in seconds. A test moves it forward by hand instead of sleeping.
  double now = 0;
  // The clock reads the current value of now at each call and turns it into milliseconds, 301
  // becoming 301000.
  HumanGate gate{[this] { return HumanGate::Clock::time_point{} + std::chrono::milliseconds(std::lround(now * 1000)); }};
  fs::path dir;
  std::shared_ptr<OneClipVoice> voice;
  std::unique_ptr<TTSManager> manager;
  VideoNarratorCoordinator::NarrationSeams seams;
};

// Cases that break several rules at once pin the order of the checks: with neither input nor
// script the input error is answered. Two cases carry an approval, to show that it does not get
// past the checks.
TEST_F(NarrateVideoTest, ArgumentsAreCheckedInOrderBeforeAnyGateOrSpeech) {
  const std::string inputError = "narrate_video requires `input` \u2014 absolute path to the source mp4";
  const std::string scriptError =
      "narrate_video requires `script` \u2014 array of {t: Double, text: String}. Authored from a `recording read` "
      "timeline.";
  const std::string annotationsError =
      "`annotations` must be an array of {t_start: Double, t_end: Double, text: String, color?: String}. `color` "
      "accepts named (red, yellow, green, blue, orange, magenta, cyan, white) or hex (#RRGGBB).";
  struct Case {
    const char* name;
    json arguments;
    std::string error;
  } cases[] = {
      {"no input, no script either", json::object(), inputError},
      {"an empty input", {{"input", ""}, {"script", json::array()}}, inputError},
      {"an input that is no text", {{"input", 7}}, inputError},
      {"no script", {{"input", "/x/demo.mp4"}}, scriptError},
      {"a script line without text", {{"input", "/x/demo.mp4"}, {"script", {{{"t", 1}}}}}, scriptError},
      {"an empty script", {{"input", "/x/demo.mp4"}, {"script", json::array()}, {"approved", true}},
       "script is empty \u2014 nothing to narrate"},
      {"annotations as a text", valid({{"annotations", "Save"}}), annotationsError},
      {"an input that is not there", valid(), "input not found: " + (dir / "demo.mp4").string()},
      {"an approved input that is not there", valid({{"approved", true}, {"input", "~/vexa-gone.mp4"}}),
       "input not found: " + (base::homeDir() / "vexa-gone.mp4").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.arguments), json({{"error", c.error}})) << c.name;
    // The gate is shared by the whole loop, so this also shows that no earlier case left it open.
    EXPECT_FALSE(gate.isAwaiting()) << c.name;
  }
  EXPECT_EQ(voice->calls, 0);
}

TEST_F(NarrateVideoTest, AnUnapprovedCallAnswersThePreviewUnderAnOpenGate) {
  makeMovie(dir / "demo.mp4", {.seconds = 2, .tone = true});
  // Approval is claimed although nobody has resumed a gate, so the call is answered like a first
  // one.
  json answer = call(valid({{"annotations", {{{"t_start", 1}, {"t_end", 2}, {"text", "Save"}}}}, {"approved", true}}));
  EXPECT_EQ(answer["status"], "awaiting_human");
  EXPECT_EQ(answer["reason"], "narrate_video_approval");
  EXPECT_EQ(answer["prompt"],
            "Mix 1 narration line (12 chars) + 1 underline onto demo.mp4. Voice: brian. TTS will burn provider credit "
            "when you approve.");
  EXPECT_EQ(answer["hint"],
            "Paste this preview to the user. Only call narrate_video with `approved: true` after the user explicitly "
            "confirms. Call `web resume` first to clear the gate.");
  EXPECT_TRUE(answer.contains("prompt_id"));
  EXPECT_TRUE(answer.contains("instructions"));
  EXPECT_EQ(answer["preview"]["voice"], "brian");  // the provider's default
  EXPECT_EQ(answer["preview"]["annotation_count"], 1);
  // The count covers the space and the full stop: "Hello there." is 5 + 1 + 6 = 12 characters.
  EXPECT_EQ(answer["preview"]["lines"], json::parse(R"([{"t": 0.5, "text": "Hello there.", "chars": 12}])"));
  EXPECT_TRUE(gate.isAwaiting());
  EXPECT_EQ(voice->calls, 0);

  // A resume long ago approves nothing.
  confirm();
  // One second past the 300 that an approval lasts. The next call therefore gets a new preview,
  // recognisable by its different voice, and no speech is made.
  now += 301;
  EXPECT_EQ(call(valid({{"confirm", true}, {"voice", "nova"}}))["preview"]["voice"], "nova");
  EXPECT_EQ(voice->calls, 0);
}

// Each refused case goes through four steps: a call opens the gate, the user confirms, an approved
// call fails on one bad option, and a second approved call with good arguments finds the approval
// already gone.
TEST_F(NarrateVideoTest, OneResumeApprovesOneCallEvenWhenItsArgumentsAreRefused) {
  makeMovie(dir / "demo.mp4", {.seconds = 2, .tone = true});
  struct Case {
    const char* name;
    json extra;
    std::string error;
  } cases[] = {
      {"a background no preset has", {{"background", "Neon"}},
       "unknown background preset 'Neon'. Use `recording { action: \"presets\" }` to list."},
      {"speed as a word", {{"speed", "fast"}},
       "`speed` must be a number OR an array of `{t_start: Double, t_end: Double, value: Double}` segments in "
       "source-time seconds."},
      {"a pause without length", {{"pauses", {{{"t", 1}, {"duration", 0}}}}},
       "`pauses` must be an array of {t: Double, duration: Double} \u2014 both in post-speed seconds."},
  };
  for (const auto& c : cases) {
    call(valid());
    confirm();
    json arguments = valid(c.extra);
    arguments["approved"] = true;
    EXPECT_EQ(call(arguments), json({{"error", c.error}})) << c.name;
    // These arguments would narrate if an approval were left, so "awaiting_human" proves that the
    // refused call spent it.
    EXPECT_EQ(call(valid({{"approved", true}}))["status"], "awaiting_human") << c.name;
    // Closes the gate that the call above opened, so the next case does not begin with one still
    // waiting.
    gate.resume(std::nullopt);
  }
  EXPECT_EQ(voice->calls, 0);

  // Confirmed, and asked with `confirm`: the clip is narrated beside its input.
  call(valid());
  // A new approval is needed here, since the loop's last approved call was answered with an open
  // gate.
  confirm();
  json result = call(
      valid({{"confirm", true}, {"subtitles", false}, {"speed", 1.5}, {"voice", "nova"}, {"background", "Sunset"}}));
  // Stops the test on failure, because the checks below read the rendered file.
  ASSERT_EQ(result["status"], "ok") << result.dump();
  EXPECT_EQ(result["output"], (dir / "demo.narrated.mp4").string());
  EXPECT_EQ(result["voice"], "nova");
  EXPECT_EQ(result["lines_rendered"], 1);
  // The count was 0 before this call and the script has one line, so exactly one request reached
  // the voice.
  EXPECT_EQ(voice->calls, 1);
  // Two seconds of source at speed 1.5 last 2 / 1.5, about 1.33 seconds, give or take 0.05.
  EXPECT_NEAR(numberOf(streamOf(probe(dir / "demo.narrated.mp4"), "video").value_or(json::object()), "duration"),
              2 / 1.5, 0.05);
  // The corner shows the sunset gradient's warm end, not the source's first colour.
  auto corner = decodeFrame(dir / "demo.narrated.mp4", 0.2, 320, 240).at(2, 2);
  // Strong red with limited green at pixel (2, 2), near the frame's edge, where the background
  // shows. The preset was asked for as "Sunset", so this also covers the lookup without regard to
  // case.
  EXPECT_GT(corner[0], 200);
  EXPECT_LT(corner[1], 160);
}

}  // namespace
}  // namespace vexa::tools
