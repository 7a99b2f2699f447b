/*
 * Checks concat and crop on real movies: each test runs an operation on generated clips, then
 * judges the written file by its probed streams, the colour of decoded pixels and the loudness of
 * time windows. Two plain tests need no media and pin the arithmetic underneath, the fit transform
 * and the clamped crop rectangle. The other tests share one folder, made once for the suite, and
 * write their outputs beside the clips. Output names must therefore differ from the clips' names
 * and from one another, and the failure test also scans that folder for leftovers.
 */
#include "video/video_ops.h"

#include <gtest/gtest.h>

#include <cmath>

#include "video/testing/media_fixtures.h"

namespace vexa {
namespace {

using namespace vexa::testing;

// Lengths, tones and shapes of these clips are what the expected numbers below are worked out
// from, so changing a clip means reworking every case that names it. Where a test joins clips, a
// clip of n seconds pushes the start of the next one n seconds on.
class VideoOpsTest : public MovieSuite<VideoOpsTest> {
 protected:
  static void SetUpTestSuite() {
    movies = new MovieFolder(
        "vexa-videoops-",
        {
            {"small.mp4", movie({.width = 320, .height = 180, .seconds = 1, .tone = true})},
            {"large.mp4", movie({.width = 480, .height = 270, .seconds = 2})},
            {"portrait.mp4", movie({.width = 180, .height = 320, .seconds = 1})},
            {"toned.mp4", movie({.width = 320, .height = 180, .seconds = 2, .tone = true})},
            {"quiet.mp4", movie({.width = 320, .height = 180, .seconds = 1})},
            {"turned.mp4", movie({.width = 320, .height = 240, .seconds = 1, .rotate = 90, .splitTopBottom = true})},
            {"at25.mp4", movie({.width = 320, .height = 240, .seconds = 2, .fps = 25})},
            {"halves.mp4", movie({.width = 320, .height = 240, .seconds = 2, .tone = true, .splitTopBottom = true})},
            {"tone.m4a", [](const fs::path& p) { makeToneOnly(p, 1); }},
            // Widths of 8 past a multiple of 16 (360), odd sizes, turned clips.
            {"tall.mp4", movie({.width = 360, .height = 640, .seconds = 1})},
            {"tall-toned.mp4", movie({.width = 360, .height = 640, .seconds = 2, .tone = true})},
            {"odd.mp4", movie({.width = 641, .height = 359, .seconds = 1, .pixelFormat = "yuv444p"})},
            {"turned-left.mp4", movie({.width = 640, .height = 360, .seconds = 1, .rotate = 90})},
            {"turned-right.mp4", movie({.width = 640, .height = 360, .seconds = 2, .tone = true, .rotate = 270})},
        });
  }
};

TEST(VideoOpsFit, ScalesAndCentresAClipIntoTheFirstRenderSize) {
  // The scale is the smaller of the two side ratios, and each offset is half the space left over.
  // For 1080×1920 in 1920×1080 the ratios are 1.78 and 0.5625; at 0.5625 the clip is 607.5 wide,
  // so tx = (1920 − 607.5) / 2 = 656.25 and ty = 0.
  struct Case {
    SizeF clip, render;
    double scale, tx, ty;
  } cases[] = {
      {{1920, 1080}, {1280, 720}, 2.0 / 3, 0, 0},
      {{1080, 1920}, {1920, 1080}, 0.5625, 656.25, 0},
      {{1280, 720}, {1280, 720}, 1, 0, 0},
      {{640, 640}, {1280, 720}, 1.125, 280, 0},
  };
  for (const auto& c : cases) {
    // Equal m11 and m22 mean the clip is never stretched. dx and dy are in render pixels, since
    // QTransform adds them after scaling.
    QTransform t = VideoOps::fitTransform(c.clip, c.render);
    EXPECT_DOUBLE_EQ(t.m11(), c.scale);
    EXPECT_DOUBLE_EQ(t.m22(), c.scale);
    EXPECT_DOUBLE_EQ(t.dx(), c.tx);
    EXPECT_DOUBLE_EQ(t.dy(), c.ty);
  }
}

TEST(VideoOpsCropRect, ClampsTheRectangleToTheFrame) {
  // The origin is clamped first and the size then cut to what remains, with at least 1 left. So x
  // = 700 becomes 640 with width 1, and 500 wide from x = 600 becomes 40. A negative origin moves
  // to 0 without shrinking the size: −50 with width 100 still gives 100.
  struct Case {
    double x, y, w, h;
    QRectF expected;
  } cases[] = {
      {-50, -50, 100, 100, {0, 0, 100, 100}}, {700, 10, 50, 50, {640, 10, 1, 50}},
      {600, 0, 500, 480, {600, 0, 40, 480}},  {0, 0, 640, 480, {0, 0, 640, 480}},
      {10, 480, 20, 20, {10, 480, 20, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoOps::clampedCropRect(640, 480, c.x, c.y, c.w, c.h), c.expected);
}

TEST_F(VideoOpsTest, ConcatFitsEachClipIntoTheFirstSize) {
  struct Case {
    const char* second;
    QPoint inside, outside;  // a pixel of the second clip, and one of its black bars (or none)
  } cases[] = {
      {"large.mp4", {5, 5}, {-1, -1}},        // 480×270 scaled by 2/3 fills 320×180 from (0, 0)
      {"portrait.mp4", {160, 90}, {40, 90}},  // 180×320 scaled by 0.5625, pillars left and right
  };
  for (const auto& c : cases) {
    fs::path out = movies->dir() / (std::string("joined-") + c.second);
    auto joined = VideoOps::concat({fixture("small.mp4"), fixture(c.second)}, out);
    ASSERT_TRUE(joined) << joined.error().description;
    auto media = probe(out);
    auto video = streamOf(media, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->value("width", 0), 320);
    EXPECT_EQ(video->value("height", 0), 180);
    // The first clip lasts one second, so 0.5 s is the middle of it and 1.5 s is half a second
    // into the second clip.
    Picture first = decodeFrame(out, 0.5, 320, 180);
    ASSERT_FALSE(first.rgb.empty());
    EXPECT_TRUE(nearColour(first.at(5, 5), kColours[0]));
    Picture second = decodeFrame(out, 1.5, 320, 180);
    ASSERT_FALSE(second.rgb.empty());
    EXPECT_TRUE(nearColour(second.at(c.inside.x(), c.inside.y()), kColours[0])) << c.second;
    // A negative x marks a clip that leaves no bars. The portrait clip is 180 × 0.5625 = 101.25
    // wide, which leaves about 109 black columns on each side; x = 40 and its mirror 279 fall
    // within them.
    if (c.outside.x() >= 0) {
      EXPECT_TRUE(near(second.at(c.outside.x(), c.outside.y()), 0, 0, 0, 16)) << c.second;
      EXPECT_TRUE(near(second.at(319 - c.outside.x(), c.outside.y()), 0, 0, 0, 16)) << c.second;
    } else {
      // With (5, 5) checked above, the opposite corner shows that the scaled clip reaches both
      // ends of the frame.
      EXPECT_TRUE(nearColour(second.at(318, 178), kColours[0])) << c.second;
    }
  }
}

// Whatever the first clip's size and turn, every frame is read and written
// within its buffers (the sanitized pass checks each byte) and shows its
// clip's colour at its time.
TEST_F(VideoOpsTest, ConcatOfPortraitOddAndTurnedClipsShowsEachClipInTurn) {
  // The first clip alone sets the output size, after its turn and the padding: 641×359 gives
  // 642×360, and 640×360 turned by 90 or 270 gives 360×640. A start is the sum of the lengths
  // before it, so a 2 s clip and a 1 s clip put the third at 3. One clip with a tone is enough for
  // the output to have sound.
  struct Case {
    std::vector<const char*> clips;
    int width, height;               // the output's, odd sides padded to even
    std::vector<double> clipStarts;  // where each clip begins in the output
    bool sound;
  } cases[] = {
      {{"tall.mp4", "tall.mp4"}, 360, 640, {0, 1}, false},
      {{"tall-toned.mp4", "tall-toned.mp4"}, 360, 640, {0, 2}, true},
      {{"odd.mp4"}, 642, 360, {0}, false},
      {{"tall.mp4", "odd.mp4", "small.mp4"}, 360, 640, {0, 1, 2}, true},
      {{"odd.mp4", "tall.mp4"}, 642, 360, {0, 1}, false},
      {{"turned-left.mp4", "tall.mp4"}, 360, 640, {0, 1}, false},
      {{"turned-right.mp4", "turned-left.mp4", "large.mp4"}, 360, 640, {0, 2, 3}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<fs::path> inputs;
    std::string name;
    for (const char* clip : c.clips) {
      inputs.push_back(fixture(clip));
      name += std::string(name.empty() ? "" : "+") + clip;
    }
    SCOPED_TRACE(name);
    // The counter keeps the outputs of the cases apart, so no case can pass on a file left by the
    // one before.
    fs::path out = movies->dir() / ("shapes-" + std::to_string(n++) + ".mp4");
    auto joined = VideoOps::concat(inputs, out);
    ASSERT_TRUE(joined) << joined.error().description;
    auto media = probe(out);
    auto video = streamOf(media, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->value("width", 0), c.width);
    EXPECT_EQ(video->value("height", 0), c.height);
    EXPECT_EQ(streamOf(media, "audio").has_value(), c.sound);
    // Each clip's first second is red, its second green, at the centre.
    for (double start : c.clipStarts) {
      // The centre lies inside the picture however a clip is fitted, so bars at the sides or at
      // the top and bottom cannot be hit.
      Picture picture = decodeFrame(out, start + 0.5, c.width, c.height);
      ASSERT_FALSE(picture.rgb.empty()) << start;
      EXPECT_TRUE(nearColour(picture.at(c.width / 2, c.height / 2), kColours[0])) << "at " << start + 0.5;
    }
  }
}

// The clips are 1 s with a tone, 1 s without a sound track and 2 s with a tone. The silent clip
// must still take up its second in the sound: if the third clip's tone were appended straight
// after the first, it would start at 1 s and be heard in the middle window.
TEST_F(VideoOpsTest, ConcatKeepsEachClipsSoundAtItsOwnCursor) {
  fs::path out = movies->dir() / "sound.mp4";
  auto joined = VideoOps::concat({fixture("small.mp4"), fixture("quiet.mp4"), fixture("toned.mp4")}, out);
  ASSERT_TRUE(joined) << joined.error().description;
  auto media = probe(out);
  ASSERT_TRUE(streamOf(media, "audio"));
  EXPECT_NEAR(numberOf(media["format"], "duration"), 4.0, 0.1);
  // The windows stay 0.2 s clear of the joins, so sound smeared across a join by the codec does
  // not decide the result.
  EXPECT_GT(loudness(out, 0.2, 0.8), 0.03);
  EXPECT_LT(loudness(out, 1.2, 1.8), 0.001);
  EXPECT_GT(loudness(out, 2.2, 3.8), 0.03);
  // The picture follows the same cursor: the third clip's second second is green.
  Picture late = decodeFrame(out, 3.5, 320, 180);
  ASSERT_FALSE(late.rgb.empty());
  EXPECT_TRUE(nearColour(late.at(160, 90), kColours[1]));
}

TEST_F(VideoOpsTest, ConcatOfOneClipReencodesAt30FramesPerSecondWithTheIndexFirst) {
  fs::path out = movies->dir() / "one.mp4";
  auto joined = VideoOps::concat({fixture("at25.mp4")}, out);
  ASSERT_TRUE(joined) << joined.error().description;
  auto media = probe(out);
  auto video = streamOf(media, "video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->value("r_frame_rate", ""), "30/1");
  // Two seconds at 25 frames per second are 50 frames; 60 shows that frames were repeated to reach
  // 30 per second and that the clip was not merely played faster.
  EXPECT_EQ(video->value("nb_read_frames", ""), "60");
  EXPECT_EQ(video->value("codec_name", ""), "h264");
  EXPECT_EQ(video->value("profile", ""), "High");
  EXPECT_EQ(video->value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(video->value("width", 0), 320);
  EXPECT_FALSE(streamOf(media, "audio"));
  // A player can begin before it has the whole file only when the index (moov) comes ahead of the
  // media data (mdat).
  auto boxes = topLevelBoxes(out);
  auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  EXPECT_LT(moov, mdat);
}

TEST_F(VideoOpsTest, ConcatTurnsAClipUprightBeforeTheFit) {
  fs::path out = movies->dir() / "upright.mp4";
  auto joined = VideoOps::concat({fixture("turned.mp4")}, out);
  ASSERT_TRUE(joined) << joined.error().description;
  auto video = streamOf(probe(out), "video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->value("width", 0), 240);
  EXPECT_EQ(video->value("height", 0), 320);
  Picture ours = decodeFrame(out, 0.5, 240, 320);
  Picture reference = decodeFrame(fixture("turned.mp4"), 0.5, 240, 320);
  ASSERT_FALSE(ours.rgb.empty());
  ASSERT_FALSE(reference.rgb.empty());
  // The clip is split into top and bottom halves, which a quarter turn makes left and right. One
  // point on each side of the middle therefore catches a turn made the wrong way, which the size
  // alone would not show.
  for (auto [x, y] : {std::pair{20, 160}, {220, 160}})
    EXPECT_TRUE(near(ours.at(x, y), reference.at(x, y)[0], reference.at(x, y)[1], reference.at(x, y)[2])) << x;
}

TEST_F(VideoOpsTest, ConcatFailuresLeaveAnExistingOutputUntouched) {
  fs::path out = movies->dir() / "kept.mp4";
  // Plain text, not a movie, so that any write to the output shows up in the comparisons below.
  std::ofstream(out) << "earlier output";
  struct Case {
    std::vector<fs::path> inputs;
    std::string domain;
    int code;
    std::string description;
  } cases[] = {
      {{}, "Vexa.VideoOps", 3, "concat requires at least one input"},
      {{fixture("small.mp4"), fixture("tone.m4a")}, "Vexa.VideoOps", 4, "no video track in tone.m4a"},
      {{fixture("small.mp4"), movies->dir() / "missing.mp4"}, "FFmpeg", AVERROR(ENOENT), "No such file or directory"},
  };
  // In the last two cases the first input is good, so the failure comes from the second one and
  // still must not touch the output.
  for (const auto& c : cases) {
    auto joined = VideoOps::concat(c.inputs, out);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().domain, c.domain);
    EXPECT_EQ(joined.error().code, c.code);
    EXPECT_EQ(joined.error().description, c.description);
    EXPECT_EQ(readAll(out), "earlier output");
  }
  // A failing muxer leaves the earlier output too, and no stray file beside it.
  auto failed = VideoOps::concat({fixture("small.mp4")}, out, {.failAfterPackets = 3});
  // Here the inputs are good and the failure comes only after packets have been written, which the
  // cases above do not reach.
  ASSERT_FALSE(failed);
  EXPECT_EQ(readAll(out), "earlier output");
  // The leading dot makes the search match names built from the output's name, but not kept.mp4
  // itself.
  for (const auto& entry : fs::directory_iterator(movies->dir()))
    EXPECT_EQ(entry.path().filename().string().find(".kept.mp4"), std::string::npos) << entry.path();
  // A folder at the output is refused and stays.
  fs::create_directory(movies->dir() / "folder.mp4");
  auto refused = VideoOps::concat({fixture("small.mp4")}, movies->dir() / "folder.mp4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, AVERROR(EISDIR));
  EXPECT_TRUE(fs::is_directory(movies->dir() / "folder.mp4"));
}

TEST_F(VideoOpsTest, CropKeepsTheRectangleFromTheTopLeftWithTheSound) {
  fs::path out = movies->dir() / "top.mp4";
  // The coloured half is the upper 120 of 240 rows, so 100 rows from the top hold colour only.
  // Counted from the bottom, the same rectangle would be black.
  auto cropped = VideoOps::crop(fixture("halves.mp4"), out, 0, 0, 320, 100);
  ASSERT_TRUE(cropped) << cropped.error().description;
  auto media = probe(out);
  auto video = streamOf(media, "video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->value("width", 0), 320);
  EXPECT_EQ(video->value("height", 0), 100);
  auto audio = streamOf(media, "audio");
  ASSERT_TRUE(audio);
  EXPECT_NEAR(numberOf(*audio, "duration"), 2.0, 0.1);
  EXPECT_GT(loudness(out, 0.2, 1.8), 0.03);
  // The top rows carry each second's colour; the black lower half is gone.
  for (auto [at, colour] : {std::pair{0.5, 0}, {1.5, 1}}) {
    // Rows 2 and 97 lie near both edges of the crop, so a shift of the rectangle into the black
    // half would show at the lower one.
    Picture picture = decodeFrame(out, at, 320, 100);
    ASSERT_FALSE(picture.rgb.empty());
    EXPECT_TRUE(nearColour(picture.at(160, 2), kColours[colour])) << at;
    EXPECT_TRUE(nearColour(picture.at(160, 97), kColours[colour])) << at;
  }

  // A rectangle partly outside is clamped; a whole-frame crop is the frame.
  auto whole = VideoOps::crop(fixture("halves.mp4"), movies->dir() / "whole.mp4", -50, -50, 1000, 1000);
  ASSERT_TRUE(whole);
  auto wholeVideo = streamOf(probe(movies->dir() / "whole.mp4"), "video");
  EXPECT_EQ(wholeVideo->value("width", 0), 320);
  EXPECT_EQ(wholeVideo->value("height", 0), 240);
  Picture picture = decodeFrame(movies->dir() / "whole.mp4", 0.5, 320, 240);
  ASSERT_FALSE(picture.rgb.empty());
  // Row 200 is in the black lower half: the clamped crop kept the whole frame, the right way up.
  EXPECT_TRUE(near(picture.at(160, 200), 0, 0, 0, 16));

  auto none = VideoOps::crop(fixture("tone.m4a"), out, 0, 0, 10, 10);
  ASSERT_FALSE(none);
  // Crop answers a missing video track with code 1, while concat uses 4 for the same description.
  EXPECT_EQ(none.error().code, 1);
  EXPECT_EQ(none.error().description, "no video track in tone.m4a");
}

}  // namespace
}  // namespace vexa
