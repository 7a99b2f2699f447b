// The transcription, cut-suggestion and read jobs over a scripted speech
// recogniser, on media written by the FFmpeg libraries in the test.
#include "tools/recording_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "base/file_util.h"
#include "recording/mp4_writer.h"
#include "video/background_presets.h"

namespace vexa::tools {
namespace {

namespace fs = std::filesystem;

// A silent picture of ten seconds: the length is what the jobs read.
void writeTenSecondClip(const fs::path& path) {
  Mp4Writer::Options options;
  options.width = 64;
  options.height = 48;
  options.audio = false;
  options.movie = true;
  options.frameRate = 10;
  auto writer = Mp4Writer::open(path.string(), options);
  // ASSERT macros need a function returning void, and a failure leaves this helper only, not its
  // caller.
  ASSERT_TRUE(writer) << writer.error();
  // Four bytes for each of the 64 by 48 pixels, all 128; the same buffer serves every frame.
  std::vector<std::uint8_t> grey(64 * 48 * 4, 128);
  // A hundred frames at ten a second carry the times 0.0 to 9.9; finishing at 10.0 gives the last
  // one its tenth of a second.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE((*writer)->writeVideo(grey.data(), i / 10.0));
  ASSERT_TRUE((*writer)->finish(10.0));
}

// Stands in for the recogniser and records how often it was called and with which locale. It
// returns whatever words holds at the time of the call, so a test can change them between calls.
struct ScriptedSpeech {
  std::optional<std::vector<WordTiming>> words;
  std::atomic<int> calls{0};
  std::string locale;
  SpeechRecognition recognition() {
    // The callable keeps a pointer to this object, which must therefore stay alive and in place
    // while a job uses it.
    return [this](const fs::path&, const std::string& asked) {
      ++calls;
      locale = asked;
      return words;
    };
  }
};

// Encodes the clip once for the whole suite and copies it for each test. Every test so has a
// folder of its own, where the logs it writes beside the clip cannot reach another test.
class RecordingJobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new fs::path(*base::makeTempDir("vexa-jobs-"));
    writeTenSecondClip(*folder / "master.mp4");
  }
  static void TearDownTestSuite() {
    // The files go first, since the path that names them is freed on the next line.
    fs::remove_all(*folder);
    delete folder;
  }
  void SetUp() override {
    dir = *base::makeTempDir("vexa-cuts-");
    clip = dir / "demo.mp4";
    fs::copy_file(*folder / "master.mp4", clip);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Written as raw bytes, because one test needs a log that is not valid UTF-8. The temporary
  // stream closes at the end of the statement, so the text is on disk before a job reads it.
  void writeLog(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  // The default pads keep half a second before and one second after each word or row, and gaps
  // under 1.5 seconds are not proposed.
  json cuts(double lead = 0.5, double tail = 1.0, double gap = 1.5) {
    return suggestCutsJob(clip, lead, tail, gap, speech.recognition());
  }
  static json cut(double from, double to, const std::string& reason) {
    // The duration is the same subtraction that the job does, so the doubles can be compared for
    // exact equality.
    return {{"t_start", from}, {"t_end", to}, {"duration", to - from}, {"reason", reason}};
  }

  static inline fs::path* folder = nullptr;
  fs::path dir;
  fs::path clip;
  ScriptedSpeech speech;
};

const char* kCutsHint =
    "Pass `cuts` directly to `recording { action: \"render\", drop_ranges }` (the field shape matches; renderer "
    "accepts {t_start,t_end} dict form).";
const char* kNothingToGauge =
    "No voice intervals (STT empty) and no actions sidecar \u2014 there's nothing to gauge alive vs dead. Skip the "
    "suggest pass and author cuts manually.";

TEST_F(RecordingJobs, SpeechFromTwoToFourSecondsLeavesALeadingAndATrailingCut) {
  // Padded, the words cover 1.5–3.8 and 2.6–5.0, which merge into 1.5–5.0: 3.5 seconds alive and
  // 6.5 dead. The leading gap is exactly the default minimum of 1.5, so it is still proposed.
  speech.words = std::vector<WordTiming>{{"hello", 2.0, 2.8}, {"there", 3.1, 4.0}};
  json result = cuts();
  EXPECT_EQ(result, (json{{"status", "ok"},
                          {"duration", 10.0},
                          {"alive_seconds", 3.5},
                          {"dead_seconds", 6.5},
                          {"cuts", {cut(0, 1.5, "no narration, no action (1.5s)"),
                                    cut(5.0, 10, "trailing dead time (5.0s)")}},
                          {"hint", kCutsHint}}));
  EXPECT_EQ(speech.locale, "en-US");
  // A gap shorter than the minimum is kept.
  EXPECT_EQ(cuts(0.5, 1.0, 2)["cuts"], (json{cut(5.0, 10, "trailing dead time (5.0s)")}));
}

TEST_F(RecordingJobs, AliveStretchesFromWordsAndLoggedRowsMergeWhenTheyTouch) {
  struct Case {
    const char* name;
    std::optional<std::vector<WordTiming>> words;
    std::string log;  // video.actions.jsonl beside demo.mp4
    json cuts;
    double alive;
  };
  // The touching words pad to 0.5–2.5 and 2.5–4.5, one stretch of 4 seconds. The start row at 0
  // keeps 0–1.0, its lead cut off at zero. In the last case only the rows at 6 and 10 count:
  // 5.5–7.0, with "dur" ignored, and 9.5–10, cut off at the end of the video.
  const Case cases[] = {
      {"touching words", std::vector<WordTiming>{{"a", 1.0, 1.5}, {"b", 3.0, 3.5}}, "",
       json{cut(0, 0.5, "no narration, no action (0.5s)"), cut(4.5, 10, "trailing dead time (5.5s)")}, 4.0},
      {"the start row alone in a silent video", std::nullopt, "{\"kind\":\"recording_start\",\"t\":0}\n",
       json{cut(1.0, 10, "trailing dead time (9.0s)")}, 1.0},
      {"rows outside the video or without a number",
       std::vector<WordTiming>{},
       "{\"t\":-0.5}\n{\"t\":10.5}\n{\"t\":\"4\"}\n[1,2]\nnot json\n\n{\"kind\":\"tool\",\"t\":6,\"dur\":1}\n{\"t\":10}",
       json{cut(0, 5.5, "no narration, no action (5.5s)"), cut(7.0, 9.5, "no narration, no action (2.5s)")}, 1.5 + 0.5},
  };
  for (const auto& c : cases) {
    // A case with an empty log means no file at all, so the one the previous case left has to go.
    fs::remove(dir / "demo.actions.jsonl");
    if (!c.log.empty()) writeLog("demo.actions.jsonl", c.log);
    speech.words = c.words;
    // A minimum of 0.25 lets the half-second gap in the first case show up as a cut.
    json result = suggestCutsJob(clip, 0.5, 1.0, 0.25, speech.recognition());
    EXPECT_EQ(result["cuts"], c.cuts) << c.name << ": " << result.dump();
    // The total is a sum of differences, so it is compared with a tolerance of a few units in the
    // last place.
    EXPECT_DOUBLE_EQ(result["alive_seconds"].get<double>(), c.alive) << c.name;
  }
}

TEST_F(RecordingJobs, LogsThatCountAndLogsThatDoNot) {
  // Without a log of its own, the stitched demo's log in the folder counts.
  writeLog("combined.actions.jsonl", "{\"t\":5}\n");
  // No words are set, which reads as failed recognition, so the row at 5 alone keeps 4.5–6.0
  // alive.
  EXPECT_EQ(cuts()["cuts"], (json{cut(0, 4.5, "no narration, no action (4.5s)"),
                                  cut(6.0, 10, "trailing dead time (4.0s)")}));
  // A log of its own comes first, and one that is not UTF-8 counts for nothing.
  writeLog("demo.actions.jsonl", "{\"t\":1,\"note\":\"caf\xe9\"}\n{\"t\":2}\n");
  json silent = cuts();
  EXPECT_EQ(silent, (json{{"status", "ok"},
                          {"duration", 10.0},
                          {"alive_seconds", 0},
                          {"dead_seconds", 10.0},
                          {"cuts", json::array()},
                          {"hint", kNothingToGauge}}));
}

TEST_F(RecordingJobs, ALengthThatCannotBeReadStopsBeforeRecognition) {
  std::ofstream(dir / "notes.txt") << "no media\n";
  // The recogniser has a word ready, so the error can come only from the length, and the zero
  // calls below show that it was never asked.
  speech.words = std::vector<WordTiming>{{"x", 0, 1}};
  EXPECT_EQ(suggestCutsJob(dir / "notes.txt", 0.5, 1, 1.5, speech.recognition()),
            (json{{"error", "could not read input duration"}}));
  EXPECT_EQ(speech.calls, 0);
}

TEST_F(RecordingJobs, TranscriptionAnswersTheSpeechAsScriptLines) {
  // The words split after "settings.", which ends a sentence and is followed by a second of
  // silence. A line takes the start of its first word and the end of its last: 1.0–2.0 and
  // 3.0–3.6.
  speech.words = std::vector<WordTiming>{{"Open", 1.0, 1.3},  {"the", 1.3, 1.4},   {"settings.", 1.4, 2.0},
                                         {"Then", 3.0, 3.2},  {"save", 3.2, 3.6}};
  json result = transcriptionJob(clip, "de-DE", speech.recognition());
  EXPECT_EQ(speech.locale, "de-DE");
  EXPECT_EQ(result, (json{{"status", "ok"},
                          {"duration", 10.0},
                          {"word_count", 5},
                          {"line_count", 2},
                          {"script", {{{"t", 1.0}, {"t_end", 2.0}, {"text", "Open the settings."}},
                                      {{"t", 3.0}, {"t_end", 3.6}, {"text", "Then save"}}}},
                          {"hint",
                           "Pass `script` straight to `recording { action: \"narrate_video\", script, voice, "
                           "mute_source: true }` to revoice this clip."}}));
  json noSpeech = {{"error",
                    "no speech detected (or no speech recogniser) \u2014 confirm pocketsphinx and its English model "
                    "are installed"}};
  // Recognition that heard nothing and recognition that could not run must give the same error.
  speech.words = std::vector<WordTiming>{};
  EXPECT_EQ(transcriptionJob(clip, "en-US", speech.recognition()), noSpeech);
  speech.words.reset();
  EXPECT_EQ(transcriptionJob(clip, "en-US", speech.recognition()), noSpeech);
}

// Seventeen words that group into three lines.
std::vector<WordTiming> threeLines() {
  std::vector<WordTiming> words;
  // Words start half a second apart and last a quarter. Six words take the first line from 1.0 to
  // 4.0, and the extra second starts the second line at 5.0 and the third at 9.0. These steps are
  // exact in binary, so the tests can compare the starts for equality.
  double t = 1.0;
  for (std::string text : {"Welcome to the new demo today.", "Here we open the settings page.", "Then we save the changes."}) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      words.push_back({text.substr(start, end - start), t, t + 0.25});
      t += 0.5;
      // After the last word end is the text's size, so start passes it and the loop ends.
      start = end + 1;
    }
    t += 1.0;
  }
  return words;
}

// Keeps every narration and approval request a revoice job makes, so a test can check which of the
// two paths ran and with what.
struct RevoiceFakes {
  ScriptedSpeech speech;
  std::vector<VideoNarratorCoordinator::NarrationRequest> narrations;
  std::vector<std::vector<std::string>> approvals;  // reason, prompt, hint
  json gateAnswer = {{"status", "awaiting_human"}, {"reason", "revoice_approval"}, {"prompt_id", "awh-000000000001"}};
  // The callables point back at this object, so it must outlive them; gateAnswer is read at each
  // call and may be changed in between.
  RevoiceSeams seams() {
    return {speech.recognition(),
            [this](const VideoNarratorCoordinator::NarrationRequest& request) {
              narrations.push_back(request);
              return json{{"status", "ok"}, {"output", "/v/demo.narrated.mp4"}};
            },
            [this](const std::string& reason, const std::string& prompt, const std::string& hint) {
              approvals.push_back({reason, prompt, hint});
              return gateAnswer;
            }};
  }
};

TEST(RevoiceJob, UnapprovedAsksTheGateWithThePromptAndThePreview) {
  RevoiceFakes fakes;
  fakes.speech.words = threeLines();
  // Approval is false, so the job must stop at the gate and start no narration.
  RevoiceRequest request{"/videos/demo.mp4", "en-GB", false, "brian", false, std::nullopt};
  json answer = revoiceJob(request, fakes.seams());
  EXPECT_EQ(fakes.speech.locale, "en-GB");
  ASSERT_EQ(fakes.approvals.size(), 1u);
  EXPECT_EQ(fakes.approvals[0][0], "revoice_approval");
  EXPECT_EQ(fakes.approvals[0][1],
            "Revoice demo.mp4 with brian: 3 lines (17 words). Source audio will be muted; TTS replaces it. Approve "
            "to burn TTS credit and render.");
  EXPECT_EQ(fakes.approvals[0][2],
            "Paste this preview to the user. Only call revoice with `approved: true` after explicit confirmation. "
            "Call `web resume` first to clear the gate.");
  EXPECT_TRUE(fakes.narrations.empty());
  EXPECT_EQ(answer["status"], "awaiting_human");
  EXPECT_EQ(answer["prompt_id"], "awh-000000000001");
  EXPECT_EQ(answer["preview"]["line_count"], 3);
  EXPECT_EQ(answer["preview"]["voice"], "brian");
  // The second line starts at 5.0 as threeLines lays it out, and its text is 31 characters long
  // with spaces and the full stop.
  EXPECT_EQ(answer["preview"]["lines"][1], (json{{"t", 5.0}, {"text", "Here we open the settings page."}, {"chars", 31}}));
  // The gate's own keys win over the job's.
  fakes.gateAnswer["preview"] = "the gate's";
  EXPECT_EQ(revoiceJob(request, fakes.seams())["preview"], "the gate's");
}

TEST(RevoiceJob, ApprovedNarratesTheTranscriptOverTheMutedSource) {
  RevoiceFakes fakes;
  fakes.speech.words = threeLines();
  auto preset = BackgroundPresets::preset("dusk");
  RevoiceRequest request{"/videos/demo.mp4", "en-US", true, "nova", true, preset};
  // The job hands back the narrator's answer unchanged.
  EXPECT_EQ(revoiceJob(request, fakes.seams()), (json{{"status", "ok"}, {"output", "/v/demo.narrated.mp4"}}));
  EXPECT_TRUE(fakes.approvals.empty());
  ASSERT_EQ(fakes.narrations.size(), 1u);
  const auto& narration = fakes.narrations[0];
  EXPECT_EQ(narration.input, "/videos/demo.mp4");
  EXPECT_EQ(narration.voice, "nova");
  ASSERT_EQ(narration.script.size(), 3u);
  EXPECT_EQ(narration.script[2], (VideoNarratorCoordinator::ScriptLine{9.0, "Then we save the changes.", {}}));
  // Annotations, speed segments and pauses are left unset by the job and so must arrive empty.
  EXPECT_TRUE(narration.annotations.empty());
  EXPECT_TRUE(narration.subtitles);
  EXPECT_EQ(narration.background, preset);
  EXPECT_EQ(narration.speed, 1.0);
  EXPECT_TRUE(narration.speedSegments.empty());
  EXPECT_TRUE(narration.pauses.empty());
  EXPECT_TRUE(narration.mixNarration);
  EXPECT_TRUE(narration.muteSource);
}

TEST(RevoiceJob, NoSpeechIsAnErrorWithoutGateOrNarration) {
  RevoiceFakes fakes;
  json noSpeech = {{"error", "no speech detected \u2014 revoice needs an input with audible speech (pocketsphinx)."}};
  // The two forms of no speech, no value and an empty list. The request is approved, so a job that
  // missed either one would reach the narrator.
  for (auto words : {std::optional<std::vector<WordTiming>>{}, std::optional<std::vector<WordTiming>>{std::vector<WordTiming>{}}}) {
    fakes.speech.words = words;
    EXPECT_EQ(revoiceJob({"/v/demo.mp4", "en-US", true, "brian", false, std::nullopt}, fakes.seams()), noSpeech);
  }
  EXPECT_TRUE(fakes.approvals.empty());
  EXPECT_TRUE(fakes.narrations.empty());
}

// The "~" must arrive as written, since the job does not expand paths. The distance is the same
// float constant passed through, so it compares exactly.
TEST(ReadJob, HandsTheReaderThePathTheRateAndTheMergeDistance) {
  std::string seenInput;
  double seenFps = 0;
  float seenDistance = 0;
  json answer = {{"segments", json::array()}, {"input", "/abs/v.mp4"}};
  json result = readVideoJob("~/v.mp4", 4, [&](const std::string& input, double fps, float distance) {
    seenInput = input;
    seenFps = fps;
    seenDistance = distance;
    return answer;
  });
  EXPECT_EQ(result, answer);
  EXPECT_EQ(seenInput, "~/v.mp4");
  EXPECT_EQ(seenFps, 4.0);
  EXPECT_EQ(seenDistance, 0.12f);
}

}  // namespace
}  // namespace vexa::tools
