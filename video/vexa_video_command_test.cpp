// The developer command vexa-video, run as a child process on movies made by
// the ffmpeg command, its outputs read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include "base/test_paths.h"
#include "video/testing/media_fixtures.h"
#include "video/tts_cache.h"

namespace vexa {
namespace {

using namespace vexa::testing;

// All cases share one folder, held by the static movies pointer: SetUpTestSuite names the inputs
// and how each is written, and the commands put their outputs beside them. A test refers to a file
// there by a leading @, which run turns into a full path.
class VexaVideoCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    movies = new MovieFolder("vexa-video-cli-",
                             {
                                 {"a.mp4", movie({.width = 320, .height = 240, .seconds = 2, .tone = true})},
                                 {"b.mp4", movie({.width = 640, .height = 480, .seconds = 1})},
                                 {"notes.txt", [](const fs::path& p) { std::ofstream(p) << "no pictures here\n"; }},
        {"tone.m4a", [](const fs::path& p) { makeToneOnly(p, 1); }},
                                 {"keep.json",
                                  [](const fs::path& p) {
                                    std::ofstream(p) << R"({"spans": [{"op": "keep", "t": 0, "to": 1}]})";
                                  }},
        {"spoken.m4a", [](const fs::path& p) { makeSpeech(p, {{2.0, "Click the save button and close the window."}}); }},
        {"silence.wav", [](const fs::path& p) { runFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono:d=2", p.string()}); }},
                             });
  }
  static void TearDownTestSuite() {
    // Clearing the pointer after the delete leaves no dangling address behind in a static that
    // outlives the suite.
    delete movies;
    movies = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no input is asked for without the
    // command that makes it.
    if (!ffmpegPresent()) GTEST_SKIP() << "the ffmpeg command is missing";
  }

  static base::ProcessOutput run(std::vector<std::string> arguments) {
    // The list is taken by value, so the program's path can go in front and the @ names can be
    // rewritten without touching the caller's table.
    arguments.insert(arguments.begin(), vexa::testing::binDir() + "/vexa-video");
    // Only a leading @ is replaced. Numbers such as "1.5" and the full paths that the apply test
    // builds itself go through as they are.
    for (auto& argument : arguments)
      if (argument.starts_with("@")) argument = fixture(argument.substr(1)).string();
    base::ProcessOptions options;
    options.timeout = std::chrono::minutes(5);
    auto ran = base::runProcess(arguments, options);
    // This has to be EXPECT: the ASSERT macros return without a value and so can't be used in a
    // function that returns one. A failed start is recorded and the caller goes on with a default
    // result.
    EXPECT_TRUE(ran) << ran.error();
    return ran ? *ran : base::ProcessOutput{};
  }
  // Made on first use: ctest runs each case in a process of its own.
  static fs::path fixture(const std::string& name) { return (*movies)(name); }
  static MovieFolder* movies;
};
MovieFolder* VexaVideoCommandTest::movies = nullptr;

TEST_F(VexaVideoCommandTest, EachSubcommandWritesItsOutputSilently) {
  // Frame counts are seconds times rate. Joining 2 s and 1 s at 30 fps gives 90 frames, at the
  // first movie's 320 x 240 although the second is larger. A still of 2.0 s has 60 frames by
  // default and 20 when the last argument asks for 10 fps.
  struct Case {
    std::vector<std::string> arguments;
    const char* output;
    int width, height;
    int frames;  // -1: an image
    bool audio;
  } cases[] = {
      {{"concat", "@joined.mp4", "@a.mp4", "@b.mp4"}, "joined.mp4", 320, 240, 90, true},
      {{"crop", "@a.mp4", "@cropped.mp4", "0", "0", "320", "100"}, "cropped.mp4", 320, 100, 60, true},
      {{"still", "@a.mp4", "1.5", "2.0", "@still.mp4"}, "still.mp4", 320, 240, 60, false},
      {{"still", "@a.mp4", "1.5", "2.0", "@still10.mp4", "10"}, "still10.mp4", 320, 240, 20, false},
      {{"freeze", "@a.mp4", "0.5", "1.0", "@pause-0.mp4"}, "pause-0.mp4", 320, 240, 30, false},
      {{"poster", "@a.mp4", "1.5", "@poster.png", "png", "0.9"}, "poster.png", 320, 240, -1, false},
  };
  for (const auto& c : cases) {
    auto ran = run(c.arguments);
    EXPECT_EQ(ran.exitCode, 0) << c.output << ": " << ran.out << ran.err;
    // Only standard output has to be empty. Standard error is shown when the status is wrong but
    // is not checked.
    EXPECT_EQ(ran.out, "") << c.output;
    auto media = probe(movies->dir() / c.output);
    auto video = streamOf(media, "video");
    // The optional is dereferenced from here on, so a missing picture stream must end the test at
    // once.
    ASSERT_TRUE(video) << c.output;
    EXPECT_EQ(video->value("width", 0), c.width) << c.output;
    EXPECT_EQ(video->value("height", 0), c.height) << c.output;
    if (c.frames >= 0) {
      // ffprobe reports the number of frames read as text, hence the comparison with a string.
      EXPECT_EQ(video->value("nb_read_frames", ""), std::to_string(c.frames)) << c.output;
      EXPECT_EQ(video->value("codec_name", ""), "h264") << c.output;
    } else {
      EXPECT_EQ(video->value("codec_name", ""), "png") << c.output;
    }
    // Comparing presence with the expected flag checks both directions: a still must have no sound
    // although its source has a tone.
    EXPECT_EQ(streamOf(media, "audio").has_value(), c.audio) << c.output;
  }
}

TEST_F(VexaVideoCommandTest, BadInputIsOneErrorLineAndStatusOne) {
  // A line reads "error", domain, code, description. The same missing picture has code 4 in
  // concat, 1 in crop and 12 in apply, so the code tells which operation failed. "inf" is accepted
  // as a number and fails later in the writer, which is why it belongs here and not with the
  // status 2 calls below.
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"concat", "@out.mp4", "@missing.mp4"}, "error FFmpeg -2 No such file or directory\n"},
      {{"concat", "@out.mp4", "@notes.txt"},
       "error FFmpeg " + std::to_string(AVERROR_INVALIDDATA) + " Invalid data found when processing input\n"},
      {{"concat", "@out.mp4", "@a.mp4", "@tone.m4a"}, "error Vexa.VideoOps 4 no video track in tone.m4a\n"},
      {{"crop", "@tone.m4a", "@out.mp4", "0", "0", "10", "10"}, "error Vexa.VideoOps 1 no video track in tone.m4a\n"},
      {{"still", "@a.mp4", "7", "1", "@out.mp4"}, "error Vexa.VideoOps 21 couldn't extract frame at t=7.0\n"},
      {{"still", "@a.mp4", "1", "inf", "@out.mp4"},
       "error Vexa.VideoOps 23 still mp4 writer failed: inf s at 30 fps is no whole number of frames\n"},
      {{"poster", "@tone.m4a", "0", "@out.png", "png", "1"}, "error Vexa.VideoOps 7 failed to extract frame at 0.0s\n"},
      {{"freeze", "@a.mp4", "9", "1", "@out.mp4"}, "error Vexa.VideoNarrator 1 failed to extract frame at 9.0s\n"},
      {{"apply", "@tone.m4a", "@keep.json", "@.", "@out.mp4"}, "error Vexa.VideoOps 12 no video track in tone.m4a\n"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so that one case which damages the file can't make the following
    // ones fail too.
    std::ofstream(movies->dir() / "out.mp4") << "earlier output";
    auto ran = run(c.arguments);
    EXPECT_EQ(ran.exitCode, 1) << c.line;
    // The whole of standard output is compared, so an extra line before or after the error fails
    // as well.
    EXPECT_EQ(ran.out, c.line);
    EXPECT_EQ(readAll(movies->dir() / "out.mp4"), "earlier output") << c.line;
  }
  // Status 2 stands for calls that can't be started as given: no subcommand, a coordinate that is
  // not a number, a narrative that is not JSON. Status 1 above is for work that was begun and
  // failed.
  EXPECT_EQ(run({}).exitCode, 2);
  EXPECT_EQ(run({"crop", "@a.mp4", "@out.mp4", "x", "0", "1", "1"}).exitCode, 2);
  EXPECT_EQ(run({"apply", "@a.mp4", "@notes.txt", "@.", "@out.mp4"}).exitCode, 2);
}

TEST_F(VexaVideoCommandTest, ApplyPrintsTheResultOfTheNarratedClip) {
  // Without a provider only the cached line speaks; the other is counted.
  const fs::path segment = movies->dir() / "segment";
  // The path comes from TTSCache itself, with the folder later passed to apply, so the tone lies
  // where the command looks for the spoken "Hi".
  const fs::path line = TTSCache::cacheFile(segment, "brian", std::nullopt, "Hi").path;
  fs::create_directories(line.parent_path());
  // The sound lasts 1.5 s but its span only 1 s, which forces the picture to wait for it.
  runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=1.5", "-c:a", "libmp3lame", line.string()});
  // Expected length: the first span grows from 1 s to the 1.5 s of its sound, the cut adds nothing
  // and the last span adds 0.5 s, so 2.0 s in all.
  std::ofstream(segment / "narrative.json") << R"({"spans": [
      {"op": "keep", "t": 0, "to": 1, "say": "Hi"},
      {"op": "cut", "t": 1, "to": 1.5},
      {"op": "keep", "t": 1.5, "to": 2, "say": "Unheard"}]})";
  const fs::path cut = segment / "cut.mp4";
  auto ran = run({"apply", "@a.mp4", (segment / "narrative.json").string(), segment.string(), cut.string()});
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  // With exceptions turned off, bad JSON gives a discarded value, which the next check reports
  // together with the text.
  json result = json::parse(ran.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << ran.out;
  EXPECT_EQ(result["lines_rendered"], 2);
  EXPECT_EQ(result["tts_missing"], 1);
  EXPECT_EQ(result["preset"], "libx264 h264@8Mbps");
  EXPECT_EQ(result["width"], 320);
  EXPECT_EQ(result["height"], 240);
  // The line's MP3 runs somewhat past 1.5 s; its tail holds the frame at 1 s.
  const double duration = result["duration"];
  EXPECT_NEAR(duration, 2.0, 0.1);
  EXPECT_TRUE(fs::exists(segment / "tts-tail-1.mp4"));

  auto media = probe(cut);
  EXPECT_NEAR(numberOf(media["format"], "duration"), duration, 0.1);
  auto video = streamOf(media, "video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->value("profile", ""), "High");
  // An empty object stands in for a missing sound stream, so that case fails as a wrong codec name
  // and no empty optional is read.
  EXPECT_EQ(streamOf(media, "audio").value_or(json::object()).value("codec_name", ""), "aac");
  // 0.5 s lies in the first source second. 1.25 s lies in the held tail, whose frame at 1 s
  // already has the second colour.
  EXPECT_TRUE(nearColour(decodeFrame(cut, 0.5, 320, 240).at(160, 120), kColours[0]));
  EXPECT_TRUE(nearColour(decodeFrame(cut, 1.25, 320, 240).at(160, 120), kColours[1]));
}

// Real pocketsphinx: the words of a sentence spoken after two seconds of
// silence, none in silence, and no list at all where nothing can be heard.
TEST_F(VexaVideoCommandTest, AlignPrintsTheHeardWordsAndTheirLines) {
  if (!espeakPresent()) GTEST_SKIP() << "espeak-ng is missing";
  struct Case {
    std::vector<std::string> arguments;
    std::optional<bool> words;  // none: null; false: an empty list; true: some
    const char* line;
  } cases[] = {
      {{"align", "@spoken.m4a"}, true, "[stt-align] settle fired: "},
      {{"align", "@silence.wav"}, false, "[stt-align] settle fired: 0 words across 0 entries"},
      {{"align", "@b.mp4"}, std::nullopt, "[stt-align] recognition callback error: Vexa.SpeechRecognition 2 "},
      {{"align", "@spoken.m4a", "fr-FR"}, std::nullopt, "[stt-align] no recognizer available for locale fr-FR"},
  };
  for (const auto& c : cases) {
    auto ran = run(c.arguments);
    // Status 0 is expected even where nothing could be recognised: that outcome shows as null
    // words and a line on standard error.
    ASSERT_EQ(ran.exitCode, 0) << c.line << ran.err;
    EXPECT_NE(ran.err.find(c.line), std::string::npos) << ran.err;
    auto printed = json::parse(ran.out, nullptr, false);
    ASSERT_TRUE(printed.is_object()) << ran.out;
    // This asks whether the optional holds a value, not whether the value is true; an expected
    // empty list goes on to the checks below.
    if (!c.words) {
      EXPECT_TRUE(printed["words"].is_null()) << ran.out;
      EXPECT_EQ(printed["lines"], json::array()) << ran.out;
      continue;
    }
    ASSERT_TRUE(printed["words"].is_array()) << ran.out;
    EXPECT_EQ(printed["words"].empty(), !*c.words) << ran.out;
    EXPECT_EQ(printed["lines"].empty(), !*c.words) << ran.out;
    double previous = 0;
    for (const auto& word : printed["words"]) {
      // Speech begins after 2 s of silence, and 0.2 s is allowed for an early start. From the
      // second word on, the previous start is the other lower limit, so the words must be in
      // order.
      EXPECT_GE(word["start"].get<double>(), std::max(previous, 1.8)) << ran.out;
      EXPECT_GT(word["end"].get<double>(), word["start"].get<double>()) << ran.out;
      EXPECT_FALSE(word["word"].get<std::string>().empty());
      previous = word["start"].get<double>();
    }
  }
}

}  // namespace
}  // namespace vexa
