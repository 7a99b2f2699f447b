// A segment's narrated clip, judged by decoding the output with the ffmpeg
// command: each second of the source has its own colour over a 440 Hz tone,
// and spoken lines are 880 Hz tones, so frames and sound tell which source
// time and which line they carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "video/testing/counting_provider.h"
#include "video/testing/media_fixtures.h"
#include "video/tts_cache.h"
#include "video/video_ops.h"

namespace vexa {
namespace {

using namespace vexa::testing;

// The line tone is an octave above the source tone, so when both sound at once toneLevel can still
// be asked about either one by its frequency.
constexpr double kSourceTone = 440;
constexpr double kLineTone = 880;

// One row of a table run through expectSpans. The duration must match the reported result exactly
// and the container within 0.1 s. An empty quiet list means the source tone must be heard in each
// sampled window, so such a row also catches lost sound.
struct SpanCase {
  const char* name;
  json spans;
  double duration;
  int frames;                                    // every source frame once, each still clip's too
  std::vector<std::pair<double, int>> shows;     // output time → source second
  std::vector<std::pair<double, double>> quiet;  // no source sound
  std::vector<double> starts;                    // each applied span's output start
};

// op, t and to are written last, so they replace keys of the same name in extra. Pass to equal to
// t for a span with no stretch of its own, such as a plain pause.
json span(std::string op, double t, double to, json extra = json::object()) {
  extra["op"] = std::move(op);
  extra["t"] = t;
  extra["to"] = to;
  return extra;
}

// The movies are made once and shared by the suite, so a test must not change them. gtest builds a
// new fixture object for each test, so folder starts empty, and with it the speech cache; repeated
// calls of apply within one test do see the clips left by earlier ones.
class ApplyNarrativeTest : public MovieSuite<ApplyNarrativeTest> {
 protected:
  static void SetUpTestSuite() {
    movies = new MovieFolder("vexa-apply-narrative-",
                             {
                                 {"video.mp4", movie({.seconds = 10, .tone = true})},
                                 {"silent.mp4", movie({.seconds = 4})},
                                 {"turned.mp4", movie({.seconds = 2, .rotate = 90, .splitTopBottom = true})},
                                 {"sound/video.mp4",
                                  [](const fs::path& p) {
                                    // The tone-only file is also called video.mp4, so it needs a
                                    // folder of its own, which must exist before the file is
                                    // written. The failure test relies on that name: its expected
                                    // message gives video.mp4 without the folder.
                                    fs::create_directories(p.parent_path());
                                    makeToneOnly(p, 1);
                                  }},
                                 {"line.wav", [](const fs::path& p) { writeTone(p, 0.5, "wav", kLineTone); }},
                             });
  }
  // The error_code overload reports a failed removal in ec instead of throwing; an exception
  // leaving a destructor would end the whole test program.
  ~ApplyNarrativeTest() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  // Each call writes to the same output path, so probe or decode one result before calling again.
  // With no provider, a line can be spoken only if its clip is already cached.
  VideoResult<VideoOps::AppliedNarrative> apply(const json& narrative, TTSProvider* provider = nullptr,
                                                const std::string& source = "video.mp4", ExportSeams seams = {}) {
    return VideoOps::applyNarrative(fixture(source), narrative, folder, provider, output, seams);
  }
  // A line in the working folder's cache, as the cache names it.
  void cacheLine(const std::string& text, double seconds, json narrative = json::object(),
                 const std::string& format = "wav") {
    // Voice, settings and text together pick the cache entry, so settings stays empty unless the
    // narrative carries its own. The voice falls back to brian, which is also what applyNarrative
    // reports for a narrative that names none.
    std::optional<json> settings;
    if (narrative.contains("voice_settings")) settings = narrative["voice_settings"];
    writeTone(TTSCache::cacheFile(folder, narrative.value("voice", "brian"), settings, text).path, seconds, format, kLineTone);
  }

  void expectSpans(const std::vector<SpanCase>& cases);

  // Must stay declared before output, which is built from it: members are initialised in the order
  // of their declaration.
  fs::path folder = *base::makeTempDir("vexa-segment-");
  fs::path output = folder / "cut.mp4";
};

// Checks two things separately for each case: what applyNarrative reports, and what the written
// file holds. No row may have a line rendered, not even those whose say text has to be ignored.
void ApplyNarrativeTest::expectSpans(const std::vector<SpanCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = apply({{"spans", c.spans}});
    ASSERT_TRUE(applied) << applied.error().description;
    EXPECT_EQ(applied->result["duration"], c.duration);
    EXPECT_EQ(applied->result["lines_rendered"], 0);
    std::vector<double> starts;
    for (const auto& s : applied->spans) starts.push_back(s.outputStart.seconds());
    EXPECT_EQ(starts, c.starts);
    auto media = probe(output);
    EXPECT_NEAR(numberOf(media["format"], "duration"), c.duration, 0.1);
    // ffprobe gives the frame count as text, hence to_string. Without a video stream the value
    // falls back to an empty string, which fails the comparison instead of throwing.
    EXPECT_EQ(streamOf(media, "video").value_or(json::object()).value("nb_read_frames", ""), std::to_string(c.frames));
    for (auto [at, second] : c.shows) EXPECT_EQ(secondShown(output, at), second) << "at " << at;
    auto sound = decodeSound(output);
    // Windows of 0.3 s begin every 0.5 s from 0.1 s, and the bound keeps the last one inside the
    // clip: a 2 s clip is sampled at 0.1, 0.6, 1.1 and 1.6.
    for (double at = 0.1; at + 0.3 < c.duration; at += 0.5) {
      bool quiet = std::any_of(c.quiet.begin(), c.quiet.end(),
                               [&](auto range) { return at >= range.first && at + 0.3 <= range.second; });
      // True for a window that comes within 0.1 s of a quiet range. Windows wholly inside a range
      // meet this too, which is why the skip below also asks for !quiet. With quiet from 3.1 to
      // 4.4, the window from 2.6 to 2.9 is clear of the edge and must carry the tone.
      bool edge = std::any_of(c.quiet.begin(), c.quiet.end(), [&](auto range) {
        return at + 0.3 > range.first - 0.1 && at < range.second + 0.1;
      });
      // Such a window may hold part tone and part silence, so neither outcome can be demanded of
      // it.
      if (edge && !quiet) continue;
      EXPECT_EQ(toneLevel(sound, at, at + 0.3, kSourceTone) > kHeard, !quiet) << "at " << at;
    }
  }
}

// The speed rows take 6 s of source, 180 frames, and keep all 180: factor 2 squeezes them into 3
// s, factor 0.5 spreads them over 12 s. Output time maps back as t + at × factor, so 2.75 s at
// factor 2 is source 9.5 s. The tone must still be found at 440 Hz, so retiming may not shift the
// pitch. A missing, zero or negative factor plays at normal speed.
TEST_F(ApplyNarrativeTest, SpansKeepCutAndRetimeTheSource) {
  // In the first row the keeps last 2 s and 4 s, so the second starts at 2 s and output 2.5 s
  // shows source 5.5 s. The source after 9 s is dropped, as no span covers it.
  expectSpans({
      {"cut between keeps",
       {span("keep", 0, 2), span("cut", 2, 5), span("keep", 5, 9)},
       6,
       180,
       {{0.5, 0}, {1.5, 1}, {2.5, 5}, {3.5, 6}, {5.5, 8}},
       {},
       {0, 2}},
      {"twice as fast", {span("speed", 4, 10, {{"factor", 2}})}, 3, 180, {{0.25, 4}, {0.75, 5}, {2.75, 9}}, {}, {0}},
      {"half as fast", {span("speed", 4, 10, {{"factor", 0.5}})}, 12, 180, {{1, 4}, {3, 5}, {11.5, 9}}, {}, {0}},
      {"no factor", {span("speed", 4, 10)}, 6, 180, {{0.5, 4}, {5.5, 9}}, {}, {0}},
      {"factor zero", {span("speed", 4, 10, {{"factor", 0}})}, 6, 180, {{0.5, 4}, {5.5, 9}}, {}, {0}},
      {"negative factor", {span("speed", 4, 10, {{"factor", -2}})}, 6, 180, {{0.5, 4}, {5.5, 9}}, {}, {0}},
  });
}

// A held frame is silent and adds frames of its own: 5 s of source give 150, the 1.5 s pause 45
// more, 195 together. A pause with a stretch plays it first and then holds the frame at its end,
// so 3 to 4 shows second 3, then second 4. Without a duration just the stretch plays.
TEST_F(ApplyNarrativeTest, PausesHoldAFrameAndOddSpansAreSkippedOrCopied) {
  // An unknown op plays its stretch without speaking its text, and a zero-length keep leaves no
  // applied span. Since lines_rendered counts missing lines too, the 0 expected there shows that
  // these texts were passed over, not merely absent from the cache.
  expectSpans({
      {"pause between keeps",
       {span("keep", 0, 3), span("pause", 3, 3, {{"duration", 1.5}}), span("keep", 3, 5)},
       6.5,
       195,
       {{2.5, 2}, {3.2, 3}, {4.3, 3}, {5.6, 4}},
       {{3.1, 4.4}},
       {0, 3, 4.5}},
      {"pause with its own stretch", {span("pause", 3, 4, {{"duration", 1}})}, 2, 60, {{0.5, 3}, {1.5, 4}}, {{1.1, 1.9}}, {0}},
      {"pause without a duration", {span("pause", 3, 4), span("keep", 6, 7)}, 2, 60, {{0.5, 3}, {1.5, 6}}, {}, {0, 1}},
      {"unknown op copied", {span("zoom", 1, 2, {{"say", "never spoken"}})}, 1, 30, {{0.5, 1}}, {}, {0}},
      {"zero-length keep", {span("keep", 2, 2, {{"say", "never spoken"}}), span("keep", 0, 1)}, 1, 30, {{0.5, 0}}, {}, {0}},
  });
}

// The 3.25 s line starts with a 2 s stretch, so 1.25 s of it is left over and a still clip fills
// that time. Both numbers have exact binary forms, so they can be compared for equality.
TEST_F(ApplyNarrativeTest, ALineLongerThanItsStretchHoldsTheLastFrame) {
  cacheLine("A long line", 3.25);
  auto applied = apply({{"spans", {span("keep", 0, 2, {{"say", "A long line"}}), span("keep", 2, 4)}}});
  ASSERT_TRUE(applied) << applied.error().description;
  ASSERT_EQ(applied->lines.size(), 1u);
  const json& line = applied->lines[0];
  EXPECT_EQ(line["overflow_seconds"], 1.25);
  EXPECT_EQ(line["duration"], 3.25);
  EXPECT_EQ(line["cached"], true);
  EXPECT_EQ(line["voice"], "brian");
  EXPECT_TRUE(fs::exists(folder / "tts-tail-1.mp4"));
  // The tail lasts as long as its clip measures, and the next span follows it.
  const double tail = applied->spans[0].tail.seconds();
  EXPECT_NEAR(tail, 1.25, 1.0 / 30);
  // The sums use the measured tail, not the nominal 1.25 s, so a tail up to one frame off still
  // has to leave no gap or overlap before the second span.
  EXPECT_EQ(applied->spans[1].outputStart.seconds(), 2 + tail);
  EXPECT_EQ(applied->result["duration"], 4 + tail);

  EXPECT_EQ(secondShown(output, 1.5), 1);
  EXPECT_EQ(secondShown(output, 2.6), 2);  // the frame at 2 s, held
  // The source goes on from 2 s once the tail ends, so 1.5 s into the second span is source 3.5 s.
  EXPECT_EQ(secondShown(output, 2 + tail + 1.5), 3);
  auto sound = decodeSound(output);
  EXPECT_GT(toneLevel(sound, 0.1, 0.5, kLineTone), kHeard);  // from the stretch's start
  EXPECT_GT(toneLevel(sound, 2.7, 3.1, kLineTone), kHeard);
  EXPECT_LT(toneLevel(sound, 2.1, 3.1, kSourceTone), kHeard / 3);  // no source under the tail
  // By 3.6 s both the line, which ends at 3.25 s, and the tail are over, so the source tone must
  // be back on its own.
  EXPECT_GT(toneLevel(sound, 3.6, 4.4, kSourceTone), kHeard);
  EXPECT_LT(toneLevel(sound, 3.6, 4.4, kLineTone), kHeard / 3);
}

// The 2 s line overruns both 1 s keeps, so the clips made are a tail, a pause and a tail, numbered
// 1, 2 and 3. Separate counts would produce the two names that must not exist.
TEST_F(ApplyNarrativeTest, PauseAndTailClipsShareOneCount) {
  cacheLine("two seconds", 2);
  json spans = {span("keep", 0, 1, {{"say", "two seconds"}}), span("pause", 1, 1, {{"duration", 0.5}}),
                span("keep", 1, 2, {{"say", "two seconds"}})};
  auto applied = apply({{"spans", spans}});
  ASSERT_TRUE(applied) << applied.error().description;
  for (const char* name : {"tts-tail-1.mp4", "pause-2.mp4", "tts-tail-3.mp4"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  for (const char* name : {"pause-1.mp4", "tts-tail-2.mp4"}) EXPECT_FALSE(fs::exists(folder / name)) << name;
}

// The runs build on the cache left by the ones before them, so their order matters, and
// provider.calls is a running total.
TEST_F(ApplyNarrativeTest, LinesComeFromTheCacheAndAreSynthesisedOnce) {
  auto clip = base::readFile(fixture("line.wav"));
  ASSERT_TRUE(clip);
  CountingProvider provider(*clip);
  json narrative = {{"spans", {span("keep", 0, 1, {{"say", "Hello"}}), span("keep", 1, 2, {{"say", "World"}})}}};

  // Without a provider only the cached line speaks; the other is missing
  // but still counted.
  cacheLine("Hello", 0.5, narrative, "mp3");
  auto first = apply(narrative);
  ASSERT_TRUE(first) << first.error().description;
  EXPECT_EQ(first->result["lines_rendered"], 2);
  EXPECT_EQ(first->result["tts_missing"], 1);
  EXPECT_EQ(first->lines[1], json({{"say", "World"}, {"voice", "brian"}, {"error", "tts unavailable"}}));

  // The provider's WAV answer is kept under the cache's ".mp3" name and played.
  auto second = apply(narrative, &provider);
  ASSERT_TRUE(second) << second.error().description;
  // Hello was cached beforehand, and the earlier miss for World does not stop a later attempt, so
  // the provider is asked once.
  EXPECT_EQ(provider.calls, 1);
  EXPECT_EQ(second->result["tts_missing"], 0);
  EXPECT_EQ(second->lines[0]["cached"], true);
  EXPECT_EQ(second->lines[1]["cached"], false);
  // World belongs to the span that starts at 1 s and its clip is 0.5 s long, so this window lies
  // inside it.
  EXPECT_GT(toneLevel(decodeSound(output), 1.05, 1.45, kLineTone), kHeard);

  auto third = apply(narrative, &provider);
  ASSERT_TRUE(third);
  EXPECT_EQ(provider.calls, 1);
  EXPECT_EQ(third->lines[1]["cached"], true);

  // Another voice, or other settings, is another entry.
  json amy = narrative;
  amy["voice"] = "amy";
  ASSERT_TRUE(apply(amy, &provider));
  // Neither line is cached for this voice, so both are synthesised: 1 + 2 = 3. The changed
  // settings below add two more and make 5.
  EXPECT_EQ(provider.calls, 3);
  EXPECT_TRUE(fs::exists(TTSCache::cacheFile(folder, "amy", std::nullopt, "World").path));
  json slower = amy;
  slower["voice_settings"] = {{"speed", 0.9}};
  ASSERT_TRUE(apply(slower, &provider));
  EXPECT_EQ(provider.calls, 5);
}

// A cache file that exists but can't be decoded must not fail the cut. Its line counts as missing
// as well as rendered and adds no tail, so the result stays 1 s long.
TEST_F(ApplyNarrativeTest, AClipThatIsNoSoundCountsAsMissing) {
  fs::path clip = TTSCache::cacheFile(folder, "brian", std::nullopt, "Hello").path;
  fs::create_directories(clip.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // apply reads it.
  std::ofstream(clip) << "not a sound at all";
  auto applied = apply({{"spans", {span("keep", 0, 1, {{"say", "Hello"}})}}});
  ASSERT_TRUE(applied) << applied.error().description;
  EXPECT_EQ(applied->result["tts_missing"], 1);
  EXPECT_EQ(applied->result["lines_rendered"], 1);
  EXPECT_EQ(applied->result["duration"], 1.0);
}

TEST_F(ApplyNarrativeTest, SoundTracksAreSummedAtTheirOwnLevel) {
  cacheLine("Hello", 1);
  json spoken = {{"spans", {span("keep", 0, 2, {{"say", "Hello"}})}}};
  json plain = {{"spans", {span("keep", 0, 2)}}};
  struct Case {
    const char* name;
    json narrative;
    const char* source;
    bool sound;
    double source440, line880;  // 0: absent, -1: any level
  } cases[] = {
      {"source and line", spoken, "video.mp4", true, -1, -1},
      {"source alone", plain, "video.mp4", true, -1, 0},
      {"narration alone", spoken, "silent.mp4", true, 0, -1},
      {"neither", plain, "silent.mp4", false, 0, 0},
  };
  std::map<std::string, std::pair<double, double>> levels;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto applied = apply(c.narrative, nullptr, c.source);
    ASSERT_TRUE(applied) << applied.error().description;
    auto media = probe(output);
    auto audio = streamOf(media, "audio");
    // With neither a source track nor a line, the output has no audio stream at all, rather than a
    // silent one.
    ASSERT_EQ(audio.has_value(), c.sound);
    if (!audio) continue;
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    EXPECT_EQ(audio->value("sample_rate", ""), "44100");
    EXPECT_EQ(audio->value("channels", 0), 2);
    auto sound = decodeSound(output);
    double source = toneLevel(sound, 0.2, 0.8, kSourceTone), line = toneLevel(sound, 0.2, 0.8, kLineTone);
    // A -1 in the table is not 0, so it asks for a tone that is heard; how loud it is gets
    // compared after the loop.
    EXPECT_EQ(source > kHeard, c.source440 != 0);
    EXPECT_EQ(line > kHeard, c.line880 != 0);
    // Kept by case name so that the mix can be held against each tone on its own. The 15% margin
    // used there would catch a mixer that halves both inputs.
    levels[c.name] = {source, line};
  }
  // Summed, neither is lowered to make room for the other.
  EXPECT_NEAR(levels["source and line"].first, levels["source alone"].first, levels["source alone"].first * 0.15);
  EXPECT_NEAR(levels["source and line"].second, levels["narration alone"].second,
              levels["narration alone"].second * 0.15);
}

// The step in bit rate follows width × height, not either side: 1920 × 1080 is 2,073,600 pixels
// and still gets 8 Mbps in both orientations, as does the wider 2000 × 1000 with 2,000,000. 1920 ×
// 1088 and 1921 × 1080 lie just above and get 12.
TEST_F(ApplyNarrativeTest, EncodesH264HighAtTheRateOfItsPixelCount) {
  struct Case {
    int width, height;
    std::string preset;
  } cases[] = {
      {1920, 1080, "libx264 h264@8Mbps"},  {1080, 1920, "libx264 h264@8Mbps"},
      {2000, 1000, "libx264 h264@8Mbps"},  {1920, 1088, "libx264 h264@12Mbps"},
      {1921, 1080, "libx264 h264@12Mbps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The pattern is generated at an even width and then cropped, so the 1921 case gets a truly
    // odd source.
    fs::path source = folder / "sized.mp4";
    // 4:4:4 takes odd sizes.
    runFfmpeg({"-f", "lavfi", "-i",
               "testsrc2=s=" + std::to_string((c.width + 1) & ~1) + "x" + std::to_string(c.height) +
                   ":r=30:d=0.2,format=yuv444p,crop=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
                   ":0:0",
               "-c:v", "libx264", "-preset", "ultrafast", source.string()});
    auto applied = VideoOps::applyNarrative(source, {{"spans", {span("keep", 0, 0.2)}}}, folder, nullptr, output);
    ASSERT_TRUE(applied) << applied.error().description;
    EXPECT_EQ(applied->result["preset"], c.preset);
    EXPECT_EQ(applied->result["width"], c.width);
    EXPECT_EQ(applied->result["height"], c.height);
    auto video = streamOf(probe(output), "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->value("profile", ""), "High");
    // The result reports the source's own size, while the encoded picture is rounded up to even
    // sides, as 4:2:0 video needs: 1921 becomes 1922 and 1920 stays.
    EXPECT_EQ(video->value("width", 0), (c.width + 1) & ~1);
    EXPECT_EQ(video->value("height", 0), (c.height + 1) & ~1);
    EXPECT_EQ(video->value("nb_read_frames", ""), "6");
  }
}

TEST_F(ApplyNarrativeTest, KeyFramesAtMostSixtyApartAndTheIndexAtTheEnd) {
  auto applied = apply({{"spans", {span("keep", 0, 10)}}});
  ASSERT_TRUE(applied) << applied.error().description;
  auto frames = base::runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                  "frame=key_frame", "-of", "csv=p=0", output.string()});
  ASSERT_TRUE(frames && frames->exitCode == 0);
  std::istringstream lines(frames->out);
  int count = 0, sinceKey = 0, longest = 0;
  for (std::string flag; std::getline(lines, flag);) {
    if (flag.empty()) continue;  // a frame's side data
    ++count;
    // Counts the frames since the last key frame, which itself counts 0. Key frames 60 apart give
    // a longest run of 59, so the limit below passes 60 and fails 61.
    sinceKey = flag.starts_with("1") ? 0 : sinceKey + 1;
    longest = std::max(longest, sinceKey);
  }
  EXPECT_EQ(count, 300);
  EXPECT_LT(longest, 60);
  auto boxes = topLevelBoxes(output);
  auto at = [&](const char* box) { return std::find(boxes.begin(), boxes.end(), box) - boxes.begin(); };
  EXPECT_LT(at("mdat"), at("moov"));
}

// The source is stored on its side with a rotation. The output must have the turned size, 240 ×
// 320, and its pixels must match the fixture decoded at that size.
TEST_F(ApplyNarrativeTest, ATurnedSourceComesOutUpright) {
  auto applied = apply({{"spans", {span("keep", 0, 2)}}}, nullptr, "turned.mp4");
  ASSERT_TRUE(applied) << applied.error().description;
  EXPECT_EQ(applied->result["width"], 240);
  EXPECT_EQ(applied->result["height"], 320);
  for (double at : {0.5, 1.5}) {
    auto expected = decodeFrame(fixture("turned.mp4"), at, 240, 320);
    auto got = decodeFrame(output, at, 240, 320);
    ASSERT_FALSE(got.rgb.empty());
    ASSERT_FALSE(expected.rgb.empty());
    // The points lie near the middle of the four sides, so a picture turned the wrong way or left
    // unturned puts the two coloured halves in the wrong places.
    for (auto [x, y] : {std::pair{20, 160}, {220, 160}, {120, 20}, {120, 300}})
      EXPECT_TRUE(near(got.at(x, y), expected.at(x, y)[0], expected.at(x, y)[1], expected.at(x, y)[2]))
          << at << " at " << x << "," << y;
  }
}

// Covers a refusal before writing and a break during it: 4 s hold 120 frames, so stopping after 10
// packets falls well inside the export.
TEST_F(ApplyNarrativeTest, FailuresKeepTheEarlierOutput) {
  struct Case {
    const char* name;
    const char* source;
    ExportSeams seams;
    std::string domain;
    int code;
    std::string description;
  } cases[] = {
      {"no video", "sound/video.mp4", {}, "Vexa.VideoOps", 12, "no video track in video.mp4"},
      {"writer fails part-way", "video.mp4", {.failAfterPackets = 10}, "Vexa.VideoOps", 43, "writer status: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, so a case can't pass on what the one before it left behind.
    std::ofstream(output) << "earlier cut";
    auto applied = apply({{"spans", {span("keep", 0, 4)}}}, nullptr, c.source, c.seams);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().domain, c.domain);
    EXPECT_EQ(applied.error().code, c.code);
    EXPECT_EQ(applied.error().description, c.description);
    EXPECT_EQ(readAll(output), "earlier cut");
  }
}

}  // namespace
}  // namespace vexa
