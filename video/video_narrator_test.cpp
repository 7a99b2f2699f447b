// Narrating videos through the real media layer. Each script line is spoken
// as a tone of its own pitch (or not at all, or as an empty clip), each
// second of a source has its own colour, so decoding the output with the
// ffmpeg command tells which line sounds and which source time shows where.
#include "video/video_narrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "base/log_capture.h"
#include "base/test_support.h"
#include "platform/linux/tesseract_text_recognizer.h"
#include "platform/platform.h"
#include "recording/recognition_test_support.h"
#include "speech/tts_manager.h"
#include "video/frame_generator.h"
#include "video/video_narrator_anchoring.h"
#include "video/testing/counting_provider.h"
#include "video/testing/media_fixtures.h"

namespace vexa::VideoNarratorCoordinator {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

// Answers each line by its text; a text it does not know gets nothing.
class LineVoice : public CountingProvider {
 public:
  // Both synthesize and providerId are overridden here, so the answers a test meets come from the
  // map below.
  LineVoice() : CountingProvider(std::nullopt) {}
  std::map<std::string, std::string> answers;
  std::string providerId() const override { return "openai"; }
  std::optional<std::string> synthesize(const std::string& text, const std::string& voice) override {
    // The call is counted before the lookup, so a line that gets no answer still counts. The
    // failure cases rely on this: a spoken first line and an unknown second one make two calls.
    ++calls;
    lastVoice = voice;
    auto answer = answers.find(text);
    if (answer == answers.end()) return std::nullopt;
    return answer->second;
  }
};

// A WAV header announcing no samples at all.
std::string emptyWav() {
  // The sizes must agree with each other for a decoder to accept the file. The RIFF size of 36 is
  // what follows that field: 4 bytes of "WAVE", 24 of the format chunk and 8 of the data chunk's
  // header, with no sample after them.
  std::string wav = "RIFF";
  // Writes the lowest byte first, as WAV requires on any host: 44100 is 0xAC44 and becomes 44 AC
  // 00 00.
  auto le32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto le16 = [&](std::uint16_t v) {
    wav.push_back(static_cast<char>(v & 0xff));
    wav.push_back(static_cast<char>(v >> 8));
  };
  le32(36);
  wav += "WAVEfmt ";
  le32(16);
  le16(1);
  le16(1);
  le32(44100);
  // Bytes per second: 44100 samples of one channel at 2 bytes each. The two fields after it, 2
  // bytes per frame and 16 bits per sample, must match this.
  le32(88200);
  le16(2);
  le16(16);
  wav += "data";
  le32(0);
  return wav;
}

ScriptLine line(double t, std::string text) { return {t, std::move(text), {}}; }

// Gives each test a folder for inputs and outputs and a second one that TMPDIR points to, so that
// a work folder narrate leaves behind can be seen. The manager shares the LineVoice object with
// the test, so a test may add answers, clear them or read the call count at any time. The movies
// are made per suite because encoding them for each test would be slow.
class NarrateTest : public MovieSuite<NarrateTest> {
 public:
  // GoogleTest calls this once for each suite. NarrateOverlayTest inherits it and so runs it again
  // for itself.
  static void SetUpTestSuite() {
    movies = new MovieFolder("vexa-narrate-fixtures-",
                             {
                                 {"three.mp4", movie({.seconds = 3, .tone = true})},
                                 {"one.mp4", movie({.seconds = 1})},
                                 {"quiet.mp4", movie({.seconds = 3})},
                                 {"eight.mp4", movie({.seconds = 8})},
                                 {"tone.m4a", [](const fs::path& p) { makeToneOnly(p, 2); }},
                                 {"empty.mp4",
                                  [](const fs::path& p) {
                                    // Asking for zero frames gives a file without a single
                                    // picture, which is the source of no length in the failure
                                    // cases.
                                    runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=30:d=1", "-frames:v", "0",
                                               "-c:v", "libx264", p.string()});
                                  }},
                             });
  }

  void SetUp() override {
    MovieSuite::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here
    // before any folder is made.
    if (IsSkipped()) return;
    work = *base::makeTempDir("vexa-narrate-work-");
    tmp = *base::makeTempDir("vexa-narrate-tmp-");
    // The value is copied into a string at once, because the setenv that follows may invalidate
    // the pointer getenv returned.
    if (const char* old = std::getenv("TMPDIR")) oldTmp = old;
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~NarrateTest() override {
    if (oldTmp)
      ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove_all(tmp, ec);
  }

  // The fixture copied into the test's own folder under `name`.
  fs::path input(const std::string& fixtureName, const std::string& name = "demo.mov") {
    // The default name "demo.mov" is what makes the results appear as "demo.narrated.mp4" and
    // "demo.words.json", the names the tests look for. Overwriting lets the cases of one loop
    // reuse that name with different fixtures.
    fs::path copy = work / name;
    fs::copy_file(fixture(fixtureName), copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  // A tone of `frequency` Hz lasting `seconds`, as the provider's answer to `text`.
  void speaks(const std::string& text, double frequency, double seconds) {
    // The number of answers so far keeps the files of one case apart. After answers.clear() the
    // numbering starts again at 0.
    fs::path file = work / ("tone-" + std::to_string(voice->answers.size()) + ".wav");
    writeTone(file, seconds, "wav", frequency);
    voice->answers[text] = readAll(file);
  }

  json run(NarrationRequest request, ExportSeams exportSeams = {}) {
    NarrationSeams seams;
    seams.settle = 20ms;
    seams.exportSeams = exportSeams;
    return narrate(request, manager, seams);
  }

  // The narrations' work folders still in TMPDIR.
  std::vector<std::string> leftInTmp() {
    // The prefix filter matters because a test may put files of its own into this folder, such as
    // "plain-file" in the failure cases.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp))
      if (auto name = entry.path().filename().string(); name.starts_with("vexa-narrate-")) names.push_back(name);
    return names;
  }

  fs::path work, tmp;
  std::optional<std::string> oldTmp;
  // Declared before the manager because members are initialised in this order and the manager is
  // built from this pointer.
  std::shared_ptr<LineVoice> voice = std::make_shared<LineVoice>();
  TTSManager manager{{voice}};
};

// Each case starts from the same one-line request, lets setUp alter it, and then passes through
// the same checks. The expected number of speech calls tells how far narrate got before it gave
// up: the zero-length source is refused at 0 calls, while a source without pictures is refused
// only after its line was spoken, at 1.
TEST_F(NarrateTest, ChecksComeFirstAndEveryFailureLeavesNoWorkFolderAndTheEarlierOutput) {
  // Longer than 60 characters and plain ASCII, so the substr below cuts at the same place whether
  // bytes or characters are counted.
  const std::string seventy =
      "This line is long enough that its failure message has to cut it off somewhere near here";
  struct Case {
    const char* name;
    std::function<void(NarrateTest&, NarrationRequest&, ExportSeams&)> setUp;
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix = false;
    int speechCalls = 0;
    bool withoutProvider = false;
  } cases[] = {
      {"an empty script, before any speech and even without a provider",
       [](NarrateTest&, NarrationRequest& r, ExportSeams&) { r.script.clear(); },
       "script is empty \u2014 nothing to narrate", false, 0, true},
      {"no provider", [](NarrateTest&, NarrationRequest&, ExportSeams&) {}, TTSManager::noVoiceMessage(), false, 0,
       true},
      {"a source of no length, before any speech",
       [](NarrateTest& t, NarrationRequest& r, ExportSeams&) { r.input = t.input("empty.mp4").string(); },
       "source video has zero duration"},
      {"a TMPDIR that is no folder",
       [](NarrateTest& t, NarrationRequest&, ExportSeams&) {
         // Making a folder beneath a regular file fails with ENOTDIR, and the text of that error
         // ends the expected message.
         fs::path file = t.tmp / "plain-file";
         std::ofstream(file) << "x";
         ::setenv("TMPDIR", file.c_str(), 1);
       },
       "could not create temp dir: Not a directory"},
      {"the second line unspoken, cut at 60 characters",
       [&](NarrateTest&, NarrationRequest& r, ExportSeams&) { r.script.push_back(line(1, seventy)); },
       "TTS failed for line 2: '" + seventy.substr(0, 60) + "\u2026'", false, 2},
      {"a short unspoken line still ends in \u2026'",
       [](NarrateTest&, NarrationRequest& r, ExportSeams&) { r.script = {line(0, "Unknown")}; },
       "TTS failed for line 1: 'Unknown\u2026'", false, 1},
      {"an empty clip",
       [](NarrateTest& t, NarrationRequest& r, ExportSeams&) {
         // The provider does answer here, so the call is counted and the failure comes from the
         // clip's lack of samples, not from a missing answer.
         t.voice->answers["Silent"] = emptyWav();
         r.script = {line(0, "Silent")};
       },
       "empty TTS clip for line 1", false, 1},
      {"a source without pictures",
       [](NarrateTest& t, NarrationRequest& r, ExportSeams&) { r.input = t.input("tone.m4a").string(); },
       "source has no video track", false, 1},
      {"the export failing on the way",
       [](NarrateTest&, NarrationRequest&, ExportSeams& seams) { seams.failAfterPackets = 3; }, "export failed: ",
       true, 1},
  };
  for (const auto& c : cases) {
    // Answers and count are reset for each case, since the expected number of calls is that of one
    // narration.
    voice->answers.clear();
    voice->calls = 0;
    speaks("Hello there.", 880, 0.5);
    NarrationRequest request{.input = input("three.mp4").string(), .script = {line(0, "Hello there.")}, .voice = "nova"};
    ExportSeams seams;
    const fs::path earlier = work / "demo.narrated.mp4";
    // Written anew for each case, so the comparison at the end shows whether this very failure
    // touched the earlier output.
    ASSERT_TRUE(base::writeFileAtomically(earlier, "an earlier narration"));
    TTSManager unvoiced{{}};
    // Runs after the defaults are in place, so a case can replace the script or the input, add an
    // answer or set a seam.
    c.setUp(*this, request, seams);
    NarrationSeams narrationSeams{.settle = 20ms, .exportSeams = seams};
    // TMPDIR is put back straight after the call, because one case has pointed it at a plain file
    // and the next case needs a usable folder.
    json result = narrate(request, c.withoutProvider ? unvoiced : manager, narrationSeams);
    ::setenv("TMPDIR", tmp.c_str(), 1);

    const std::string& expected = c.error;
    ASSERT_TRUE(result.contains("error")) << c.name << ": " << result.dump();
    // A failure carries the error and no other field, so a caller never sees half a result beside
    // it.
    EXPECT_EQ(result.size(), 1u) << c.name;
    const std::string error = result["error"];
    if (c.prefix)
      EXPECT_EQ(error.substr(0, expected.size()), expected) << c.name << ": " << error;
    else
      EXPECT_EQ(error, expected) << c.name;
    EXPECT_EQ(voice->calls, c.speechCalls) << c.name;
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(readAll(earlier), "an earlier narration") << c.name;
    EXPECT_FALSE(fs::exists(work / "demo.words.json")) << c.name;
  }
}

// The home folder is replaced for this test, so the expected path can be built exactly. The file
// does not exist there, and the zero calls show that the input is looked for before any speech is
// made.
TEST_F(NarrateTest, AMissingInputIsNamedWithTheHomeFolderExpanded) {
  ScopedTempHome home;
  json result = run({.input = "~/clips/demo.mov", .script = {line(0, "Hi")}, .voice = "nova"});
  EXPECT_EQ(result, json({{"error", "input not found: " + (home.path() / "clips/demo.mov").string()}}));
  EXPECT_EQ(voice->calls, 0);
}

TEST_F(NarrateTest, LinesArePlacedWholeSkippedOrCutAtTheNextAnchor) {
  // One listening window in the output. The windows begin and end a little inside the expected
  // sound, so that the edges of a tone do not decide the result.
  struct Heard {
    double from, to, frequency;
    bool heard;
  };
  struct Case {
    const char* name;
    std::vector<std::tuple<double, double, double>> lines;  // t, pitch, length
    // Counts the lines that were cut, not the skipped ones: the first case cuts two and skips two,
    // which makes four log lines but a count of 2.
    int truncated;
    std::vector<std::string> logs;
    std::vector<Heard> sound;
  } cases[] = {
      {"whole, shared anchors, cut, and a last line at the end",
       {{0.0, 500, 1.0}, {1.0, 700, 1.0}, {1.0, 900, 1.5}, {2.0, 1100, 1.5}, {3.0, 1300, 1.0}},
       2,
       {"line 2 t=1.0s has no room before next anchor, skipping",
        "line 3 truncated 1.50s \u2192 1.00s to avoid overlapping line 4",
        "line 4 truncated 1.50s \u2192 1.00s to avoid overlapping line 5",
        "line 5 t=3.0s has no room before next anchor, skipping"},
       {{0.1, 0.9, 500, true},
        {0.1, 2.9, 700, false},
        {1.1, 1.9, 900, true},
        {2.05, 2.9, 900, false},
        {2.1, 2.9, 1100, true}}},
      {"the last line cut at the end names the line after it",
       {{0.0, 500, 1.0}, {2.5, 900, 1.5}},
       1,
       {"line 2 truncated 1.50s \u2192 0.50s to avoid overlapping line 3"},
       {{2.55, 2.95, 900, true}}},
  };
  for (const auto& c : cases) {
    voice->answers.clear();
    NarrationRequest request{.input = input("quiet.mp4").string(), .voice = "nova"};
    for (const auto& [t, pitch, length] : c.lines) {
      // Time and pitch together make each text unique. Two lines share the anchor 1.0, and the
      // voice finds its answer by text, so equal texts would sound alike.
      std::string text = "line at " + std::to_string(t) + " in " + std::to_string(pitch);
      speaks(text, pitch, length);
      request.script.push_back(line(t, text));
    }
    // Created inside the loop so that the occurrences counted below belong to this case alone.
    LogCapture log;
    json result = run(request);
    ASSERT_EQ(result["status"], "ok") << c.name << ": " << result.dump();
    // Skipped and cut lines are counted as rendered too, so this is the length of the script.
    EXPECT_EQ(result["lines_rendered"], c.lines.size()) << c.name;
    EXPECT_EQ(result["truncated_lines"], c.truncated) << c.name;
    EXPECT_EQ(result["note"], std::to_string(c.truncated) + " line(s) were truncated to fit the source duration.")
        << c.name;
    const std::string text = log.text();
    for (const auto& expected : c.logs) EXPECT_EQ(occurrences(text, "[video-narrator] " + expected), 1u) << expected;
    EXPECT_EQ(occurrences(text, "[video-narrator] line "), c.logs.size()) << c.name;
    auto sound = decodeSound(work / "demo.narrated.mp4");
    for (const auto& h : c.sound) {
      // A tone that should be absent must stay under a third of the level that counts as heard. A
      // level between the two limits fails either expectation instead of passing by chance.
      double level = toneLevel(sound, h.from, h.to, h.frequency);
      if (h.heard)
        EXPECT_GT(level, kHeard) << c.name << " " << h.frequency << " Hz at " << h.from;
      else
        EXPECT_LT(level, kHeard / 3) << c.name << " " << h.frequency << " Hz at " << h.from;
    }
  }
}

// The expected lengths follow from the clamped speed: 1 s at 0.1 lasts 10 s, and 3 s at 10 lasts
// 0.3 s. In the segment case {4, 6} lies past the 3 s source and has no effect, while {2, 5} is
// cut to 2–3 and at double speed lasts 0.5 s, which gives 2.5 s in all. Output time 2.3 then shows
// source time 2 + 0.3 × 2 = 2.6, the second numbered 2.
TEST_F(NarrateTest, SpeedIsClampedAndSegmentsAreCutAtTheSourceEnd) {
  // Short enough to fit even into the shortest output, the one of 0.3 s.
  speaks("Go.", 880, 0.05);
  struct Case {
    const char* name;
    std::string source;
    double speed;
    std::vector<SpeedSegment> segments;
    double duration;
    std::vector<std::pair<double, int>> shows;  // output time → source second
  } cases[] = {
      {"0.05 plays as 0.1", "one.mp4", 0.05, {}, 10.0, {{9.5, 0}}},
      {"NaN plays as 0.1", "one.mp4", std::nan(""), {}, 10.0, {{9.5, 0}}},
      {"25 plays as 10", "three.mp4", 25, {}, 0.3, {{0.05, 0}, {0.25, 2}}},
      {"segments past and across the end", "three.mp4", 1.0, {{4, 6, 2}, {2, 5, 2}}, 2.5, {{1.5, 1}, {2.3, 2}}},
  };
  for (const auto& c : cases) {
    NarrationRequest request{.input = input(c.source).string(), .script = {line(0, "Go.")}, .voice = "nova"};
    request.speed = c.speed;
    request.speedSegments = c.segments;
    json result = run(request);
    ASSERT_EQ(result["status"], "ok") << c.name << ": " << result.dump();
    const fs::path output = work / "demo.narrated.mp4";
    auto media = probe(output);
    EXPECT_NEAR(numberOf(streamOf(media, "video").value_or(json::object()), "duration"), c.duration, 0.05) << c.name;
    for (const auto& [at, second] : c.shows) EXPECT_EQ(secondShown(output, at), second) << c.name << " at " << at;
  }
}

TEST_F(NarrateTest, PausesAreSplicedLatestFirstAndHoldTheirFrame) {
  speaks("Go.", 880, 0.05);
  NarrationRequest request{.input = input("eight.mp4").string(), .script = {line(0, "Go.")}, .voice = "nova"};
  request.pauses = {{2.0, 1.0}, {5.0, 1.0}};
  json result = run(request);
  ASSERT_EQ(result["status"], "ok") << result.dump();
  const fs::path output = work / "demo.narrated.mp4";
  // 8 s of source and two holds of 1 s. The output holds source second 2 from 2 to 3, plays 2–5
  // from 3 to 6, holds again from 6 to 7 and plays the rest up to 10.
  EXPECT_NEAR(numberOf(streamOf(probe(output), "video").value_or(json::object()), "duration"), 10.0, 0.05);
  // The hold for 5.0 lies at 6.0 once the one for 2.0 is in.
  for (auto [at, second] : std::vector<std::pair<double, int>>{
           {1.5, 1}, {2.5, 2}, {3.5, 2}, {4.5, 3}, {5.5, 4}, {6.5, 5}, {7.5, 5}, {8.5, 6}, {9.5, 7}})
    EXPECT_EQ(secondShown(output, at), second) << "at " << at;
}

// The source tone and the line have different pitches, so each level can be measured while both
// sound. The line lies at 0.5–1.5 s of the 3 s source.
TEST_F(NarrateTest, TheSourceSoundIsDuckedUnderNarrationKeptWithoutItOrSilenced) {
  constexpr double kSource = 440, kLine = 880;
  speaks("Listen.", kLine, 1.0);
  struct Case {
    const char* name;
    bool mixNarration;
    bool muteSource;
    bool lineHeard;
    // The bounds leave room around the expected level: a tenth of 0.088 is about 0.009, inside
    // 0.005–0.025, and the full 0.088 lies inside 0.06–0.2.
    double sourceLow, sourceHigh;  // the source tone's level while the line plays and after it (0.088 at full volume)
  } cases[] = {
      {"narration over a tenth of the source", true, false, true, 0.005, 0.025},
      {"no narration: the source at full volume", false, false, false, 0.06, 0.2},
      {"muted without narration is silent", false, true, false, 0.0, 0.002},
  };
  for (const auto& c : cases) {
    NarrationRequest request{.input = input("three.mp4").string(), .script = {line(0.5, "Listen.")}, .voice = "nova"};
    request.mixNarration = c.mixNarration;
    request.muteSource = c.muteSource;
    json result = run(request);
    ASSERT_EQ(result["status"], "ok") << c.name << ": " << result.dump();
    auto sound = decodeSound(work / "demo.narrated.mp4");
    // From here on the name hides the helper line(), so the request has to be built above.
    double line = toneLevel(sound, 0.6, 1.4, kLine);
    if (c.lineHeard)
      EXPECT_GT(line, kHeard) << c.name;
    else
      EXPECT_LT(line, 0.002) << c.name;
    // The second window lies after the line has ended, yet the same bounds apply to it: the source
    // stays at its lowered level for the whole clip and does not rise again when the voice stops.
    for (auto [from, to] : {std::pair{0.6, 1.4}, std::pair{1.8, 2.8}}) {
      double source = toneLevel(sound, from, to, kSource);
      EXPECT_GE(source, c.sourceLow) << c.name << " at " << from;
      EXPECT_LE(source, c.sourceHigh) << c.name << " at " << from;
    }
  }
}

// Runs the same request twice: first with every output writable, then with the word file blocked.
TEST_F(NarrateTest, OutputsLandBesideTheInputWithOneWordEntryPerScriptWord) {
  speaks("Open the menu.", 880, 1.0);
  speaks("Then click Save.", 660, 1.0);
  // A name with two dots shows that only the last extension is dropped: "clip.final.mov" gives
  // "clip.final.narrated.mp4".
  const fs::path source = input("three.mp4", "clip.final.mov");
  // An earlier output is in place, so the duration probed below also proves that a success
  // replaces it, as this text is no video.
  ASSERT_TRUE(base::writeFileAtomically(work / "clip.final.narrated.mp4", "an earlier narration"));
  NarrationRequest request{.input = source.string(),
                           .script = {line(0, "Open the menu."), line(1.5, "Then click Save.")},
                           .voice = "nova"};
  // The emphasised word is given without punctuation and must still match the script's "Save.",
  // which keeps its full stop in the word list.
  request.script[1].emphasize = {{"Save", "red"}};
  json result = run(request);
  ASSERT_EQ(result["status"], "ok") << result.dump();
  EXPECT_EQ(result["output"], (work / "clip.final.narrated.mp4").string());
  EXPECT_EQ(result["words_json"], (work / "clip.final.words.json").string());
  EXPECT_EQ(result["word_count"], 6);
  EXPECT_EQ(result["words_estimated_lines"], 2);  // no recogniser here: times spread by characters
  EXPECT_EQ(result["voice"], "nova");
  EXPECT_EQ(voice->lastVoice, "nova");
  // These fields are left out when there is nothing to tell, not reported as zero.
  EXPECT_FALSE(result.contains("truncated_lines"));
  EXPECT_FALSE(result.contains("annotations_rendered"));
  EXPECT_GT(numberOf(streamOf(probe(result["output"].get<std::string>()), "video").value_or(json::object()),
                     "duration"),
            2.9);
  json words = json::parse(readAll(work / "clip.final.words.json"));
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[0]["t"], "Open");
  EXPECT_EQ(words[0]["s"], 0.0);
  // Spaces do not count: 4 + 3 + 5 characters share the clip's 1.0 s, so "Open" ends at about
  // 0.333.
  EXPECT_NEAR(words[0]["e"].get<double>(), 4.0 / 12, 0.002);  // 4 of "Open the menu."'s 12 characters
  EXPECT_FALSE(words[0].contains("emphasize"));
  EXPECT_EQ(words[5]["t"], "Save.");
  EXPECT_EQ(words[5]["emphasize"], "red");
  // Lines are numbered from 0 in the word file, although the log and the error messages count them
  // from 1.
  EXPECT_EQ(words[5]["line"], 1);
  EXPECT_EQ(leftInTmp(), std::vector<std::string>{});

  // A word file that cannot be written leaves the narration standing.
  fs::remove(work / "clip.final.words.json");
  // A folder under the file's name makes the write fail while the rest of the work folder stays
  // writable, so the video itself can still be stored.
  fs::create_directory(work / "clip.final.words.json");
  LogCapture log;
  json unwritten = run(request);
  EXPECT_EQ(unwritten["status"], "ok") << unwritten.dump();
  // The three fields about words go together: without the file, the counts are not reported
  // either.
  for (const char* key : {"words_json", "word_count", "words_estimated_lines"})
    EXPECT_FALSE(unwritten.contains(key)) << key;
  EXPECT_EQ(occurrences(log.text(), "[video-narrator] could not write words.json: "), 1u);
}

// A three-second source showing a menu whose lines Tesseract reads.
class NarrateOverlayTest : public NarrateTest {
 protected:
  // Writes its own "demo.mov" into the work folder, so the tests here name that file directly and
  // do not call input().
  void SetUp() override {
    NarrateTest::SetUp();
    if (IsSkipped()) return;
    // "Save" is also the beginning of "Save As…" above it, so a search that takes the first match
    // would underline the wrong line.
    lines = {{"Save As\u2026", 60, 80}, {"Save", 60, 180}, {"Quit", 60, 280}};
    QImage menu = drawLines(640, 360, lines, 40);
    menu.save(QString::fromStdString((work / "menu.png").string()));
    runFfmpeg({"-loop", "1", "-framerate", "30", "-i", (work / "menu.png").string(), "-t", "3", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", (work / "demo.mov").string()});
  }
  std::vector<DrawnLine> lines;
  // A member, so that the recogniser stays installed for as long as the test object lives.
  platform::ScopedBackend<platform::TextRecognizer> tesseract{std::make_shared<platform::TesseractTextRecognizer>()};
};

// The underline spans 0.5–2.0 s and the phrase is spoken at 1.0–2.0 s, so the sampled frames lie
// before both, twice within both, and after both.
TEST_F(NarrateOverlayTest, UnderlinesGoUnderTheTextFoundAndSubtitlesShowWhileAPhraseIsSpoken) {
  speaks("Click Save.", 880, 1.0);
  NarrationRequest request{.input = (work / "demo.mov").string(), .script = {line(1.0, "Click Save.")},
                           .voice = "nova"};
  // "Cancel" is not on the menu. It must be listed as unresolved without stopping the narration or
  // the other underline.
  request.annotations = {{0.5, 2.0, "Save", QColor(255, 0, 0)}, {0.5, 2.0, "Cancel", QColor(255, 0, 0)}};
  request.subtitles = true;
  LogCapture log;
  json result = run(request);
  ASSERT_EQ(result["status"], "ok") << result.dump();
  EXPECT_EQ(result["annotations_rendered"], 1);
  EXPECT_EQ(result["annotations_unresolved"], json::array({"Cancel"}));
  EXPECT_NE(log.text().find("[video-narrator] underline 'Save' bbox="), std::string::npos);
  EXPECT_NE(log.text().find(" t=0.5-2.0s"), std::string::npos);

  const fs::path output = work / "demo.narrated.mp4";
  const QRect save = lines[1].box, saveAs = lines[0].box;
  // Counts the red pixels in the 15 rows below a box, along its centre column. QRect::bottom() is
  // the last row inside the box, so the scan starts one row further down.
  auto redBelow = [&](const Picture& picture, const QRect& box) {
    int hits = 0;
    for (int y = box.bottom() + 1; y < box.bottom() + 16; ++y) {
      auto [r, g, b] = picture.at(box.center().x(), y);
      // The limits are wide because encoding to video shifts and smears the pure red that was
      // drawn.
      if (r > 180 && g < 120 && b < 120) ++hits;
    }
    return hits;
  };
  auto pillAtTop = [&](const Picture& picture) {
    // The pill is dark where the menu is white: 5 % of 360 below the top, centred.
    return picture.at(320, 18 + 10)[0] < 60;
  };
  struct Case {
    double at;
    bool underline;
    bool pill;
  } cases[] = {{0.25, false, false}, {1.2, true, true}, {1.9, true, true}, {2.5, false, false}};
  for (const auto& c : cases) {
    // Decoded at the size of the drawn menu, so the boxes of the lines can be used as pixel
    // positions without scaling.
    Picture picture = decodeFrame(output, c.at, 640, 360);
    ASSERT_FALSE(picture.rgb.empty()) << c.at;
    EXPECT_EQ(redBelow(picture, save) >= 2, c.underline) << "under Save at " << c.at;
    EXPECT_EQ(redBelow(picture, saveAs), 0) << "under Save As at " << c.at;
    EXPECT_EQ(pillAtTop(picture), c.pill) << "pill at " << c.at;
  }
}

// The annotation is still looked up and logged when a background is set, so the count alone would
// not show that nothing was drawn. The pixels have to be checked for that.
TEST_F(NarrateOverlayTest, OnABackgroundUnderlinesAreFoundAndCountedButNotDrawn) {
  speaks("Click Save.", 880, 1.0);
  NarrationRequest request{.input = (work / "demo.mov").string(), .script = {line(1.0, "Click Save.")},
                           .voice = "nova"};
  request.annotations = {{0.5, 2.0, "Save", QColor(255, 0, 0)}};
  request.background = BackgroundPresets::preset("slate");
  LogCapture log;
  json result = run(request);
  ASSERT_EQ(result["status"], "ok") << result.dump();
  EXPECT_EQ(result["annotations_rendered"], 1);
  EXPECT_FALSE(result.contains("annotations_unresolved"));
  EXPECT_EQ(occurrences(log.text(), "[video-narrator] underline 'Save' bbox="), 1u);

  Picture picture = decodeFrame(work / "demo.narrated.mp4", 1.2, 640, 360);
  ASSERT_FALSE(picture.rgb.empty());
  EXPECT_FALSE(near(picture.at(2, 2), 255, 255, 255));  // the gradient's margin
  EXPECT_TRUE(near(picture.at(320, 45), 255, 255, 255));  // the menu's white inside the card
  // The whole frame is searched, because the menu is scaled into the card and the boxes of its
  // lines no longer tell where "Save" is. At 1.2 s the annotation would be showing if it were
  // drawn.
  int red = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x)
      if (auto [r, g, b] = picture.at(x, y); r > 180 && g < 110 && b < 110) ++red;
  EXPECT_EQ(red, 0);
}

// Calls the lookup directly. The text is given in lower case and must still find "Save".
TEST_F(NarrateOverlayTest, AnnotationsNeedAFrameAtTheirStart) {
  FrameGenerator generator(*Asset::load(work / "demo.mov"));
  generator.appliesPreferredTrackTransform = true;
  // 150/600 is a quarter of a second to either side. The source is 3 s long, so 10.0 is far from
  // any frame and the lookup must come back empty.
  generator.requestedTimeToleranceBefore = generator.requestedTimeToleranceAfter = MediaTime{150, 600};
  EXPECT_TRUE(resolveBBox(generator, MediaTime::fromSeconds(1.0), "save"));
  EXPECT_FALSE(resolveBBox(generator, MediaTime::fromSeconds(10.0), "save"));
}

}  // namespace
}  // namespace vexa::VideoNarratorCoordinator
