/*
 * Makes still clips, narration stills and posters from small generated movies and reads them back,
 * checking frame count, size, duration, and colours at chosen points. The movies are built once
 * for the suite, and outputs go into the same folder under names that later cases use again, so a
 * case must read its result before the next one writes. Failure cases compare the exact error, and
 * those for stillVideo also check that a file already at the output path is untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "video/testing/media_fixtures.h"
#include "video/video_narrator_stills.h"
#include "video/video_ops.h"

namespace vexa {
namespace {

using namespace vexa::testing;

// The plain movies change colour each second, so a case's colour index is the source second its
// frame must come from: 1.5 s expects colour 1.
class StillsTest : public MovieSuite<StillsTest> {
 protected:
  static void SetUpTestSuite() {
    movies = new MovieFolder(
        "vexa-stills-",
        {
            {"colours.mp4", movie({.width = 320, .height = 240, .seconds = 3, .tone = true})},
            {"wide.mp4", movie({.width = 1440, .height = 900, .seconds = 1})},
            {"turned.mp4", movie({.width = 320, .height = 240, .seconds = 1, .rotate = 90, .splitTopBottom = true})},
            {"blink.mp4",
             [](const fs::path& p) {
               // 0.005 s at 200 frames per second is a single frame, which makes a movie shorter
               // than the 0.01 s that poster keeps clear of the end.
               runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=200:d=0.005", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", p.string()});
             }},
        });
  }
};

// The count is duration × fps, rounded and at least 1: 0.016 s at 30 fps is 0.48 and a duration of
// 0 is 0, yet both give one frame.
TEST_F(StillsTest, AStillClipHoldsTheFrameForTheRoundedNumberOfFrames) {
  struct Case {
    const char* input;
    double at, duration;
    int fps;
    int frames;
    int width, height;
    int colour;
  } cases[] = {
      {"colours.mp4", 1.5, 2.0, 30, 60, 320, 240, 1}, {"colours.mp4", 2.5, 0.016, 30, 1, 320, 240, 2},
      {"colours.mp4", 0.2, 0.25, 10, 3, 320, 240, 0},  // 2.5 frames round away from zero
      {"colours.mp4", 0.2, 0.0, 30, 1, 320, 240, 0},  {"wide.mp4", 0.5, 0.2, 30, 6, 1440, 900, 0},
  };
  for (const auto& c : cases) {
    fs::path out = movies->dir() / "still.mp4";
    auto written = VideoOps::stillVideo(fixture(c.input), c.at, c.duration, out, c.fps);
    ASSERT_TRUE(written) << written.error().description;
    auto media = probe(out);
    auto video = streamOf(media, "video");
    ASSERT_TRUE(video) << c.duration;
    EXPECT_FALSE(streamOf(media, "audio")) << c.duration;
    EXPECT_EQ(video->value("nb_read_frames", ""), std::to_string(c.frames)) << c.duration;
    EXPECT_EQ(video->value("width", 0), c.width);
    EXPECT_EQ(video->value("height", 0), c.height);
    // The clip lasts as long as its frames do, not as long as was asked: 0.25 s at 10 fps becomes
    // 3 frames and so 0.3 s.
    EXPECT_NEAR(numberOf(*video, "duration"), static_cast<double>(c.frames) / c.fps, 1.0 / 600) << c.duration;
    // Looks at the first and the last frame, for 60 frames at 30 fps the one at 59/30 s, to show
    // that the picture holds to the end.
    for (double at : {0.0, (c.frames - 1.0) / c.fps}) {
      Picture picture = decodeFrame(out, at, c.width, c.height);
      ASSERT_FALSE(picture.rgb.empty());
      EXPECT_TRUE(nearColour(picture.at(c.width / 2, c.height / 2), kColours[c.colour])) << c.duration << " " << at;
    }
  }
}

// The time 10 s lies far beyond the 3 s movie, out of reach of the 0.5 s tolerance. A 1 s clip has
// 30 frames, so failing after 2 packets breaks it part-way. The 1e300 duration is finite, but its
// frame count is out of range.
TEST_F(StillsTest, AStillClipThatCannotBeMadeLeavesTheEarlierOutput) {
  fs::path out = movies->dir() / "earlier.mp4";
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double at, duration;
    int fps;
    int failAfterPackets;
    int code;
    std::string description;
  } cases[] = {
      {10.0, 1.0, 30, -1, 21, "couldn't extract frame at t=10.0"},
      {0.5, 1.0, 30, 2, 23, "still mp4 writer failed"},
      {0.5, inf, 30, -1, 23, "still mp4 writer failed: inf s at 30 fps is no whole number of frames"},
      {0.5, 1e300, 30, -1, 23, "still mp4 writer failed: 1e+300 s at 30 fps is no whole number of frames"},
      {0.5, 1.0, 0, -1, 23, "still mp4 writer failed: 1.0 s at 0 fps is no whole number of frames"},
  };
  for (const auto& c : cases) {
    std::ofstream(out) << "earlier output";
    auto written = VideoOps::stillVideo(fixture("colours.mp4"), c.at, c.duration, out, c.fps,
                                        {.failAfterPackets = c.failAfterPackets});
    ASSERT_FALSE(written) << c.description;
    EXPECT_EQ(written.error().domain, "Vexa.VideoOps");
    EXPECT_EQ(written.error().code, c.code);
    EXPECT_EQ(written.error().description, c.description);
    EXPECT_EQ(readAll(out), "earlier output");
  }
}

// Unlike stillVideo, the narrator's writer drops a part frame: 2.999 s is 89.97 frames and gives
// 89, not 90. The clip still lasts the requested 2.999 s, where 89 frames at 30 per second would
// end at about 2.967 s.
TEST_F(StillsTest, NarrationStillsLastTheirDurationAtThirtyFramesPerSecond) {
  auto colours = Asset::load(fixture("colours.mp4"));
  ASSERT_TRUE(colours);
  struct Case {
    double duration;
    int frames;
  } cases[] = {{1.0, 30}, {0.01, 1}, {2.999, 89}};
  for (const auto& c : cases) {
    fs::path out = movies->dir() / "pause-0.mp4";
    // Puts a file in the way first, so success also means that an existing output is replaced.
    std::ofstream(out) << "replaced";
    auto written = VideoNarratorCoordinator::writeStillClip(*colours, MediaTime::fromSeconds(1.2), c.duration, out);
    ASSERT_TRUE(written) << written.error().description;
    auto video = streamOf(probe(out), "video");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->value("nb_read_frames", ""), std::to_string(c.frames)) << c.duration;
    EXPECT_NEAR(numberOf(*video, "duration"), c.duration, 1.0 / 600) << c.duration;
    // One frame of 0.01 s has no rate of its own to show.
    if (c.frames > 1) {
      EXPECT_EQ(video->value("r_frame_rate", ""), "30/1") << c.duration;
    }
  }

  auto turned = Asset::load(fixture("turned.mp4"));
  ASSERT_TRUE(turned);
  fs::path out = movies->dir() / "pause-1.mp4";
  ASSERT_TRUE(VideoNarratorCoordinator::writeStillClip(*turned, MediaTime::fromSeconds(0.5), 0.5, out));
  auto video = streamOf(probe(out), "video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->value("width", 0), 240);
  EXPECT_EQ(video->value("height", 0), 320);
  // The clip holds one picture, so a moment early in it can be compared with the source at 0.5 s,
  // where the frame was taken.
  Picture ours = decodeFrame(out, 0.1, 240, 320);
  Picture reference = decodeFrame(fixture("turned.mp4"), 0.5, 240, 320);
  ASSERT_FALSE(ours.rgb.empty());
  for (auto [x, y] : {std::pair{20, 160}, {220, 160}})
    EXPECT_TRUE(near(ours.at(x, y), reference.at(x, y)[0], reference.at(x, y)[1], reference.at(x, y)[2])) << x;
}

// The same two kinds of failure that stillVideo reports as 21 and 23 must come back here under the
// narrator's own domain, as 1 and 4 with other texts.
TEST_F(StillsTest, NarrationStillFailuresAnswerTheNarratorsCodes) {
  auto colours = Asset::load(fixture("colours.mp4"));
  ASSERT_TRUE(colours);
  fs::path out = movies->dir() / "pause-2.mp4";
  struct Case {
    double at, duration;
    int failAfterPackets;
    int code;
    std::string description;
  } cases[] = {
      {9.0, 1.0, -1, 1, "failed to extract frame at 9.0s"},
      {0.5, 1.0, 2, 4, "writer finished with status 3"},
  };
  for (const auto& c : cases) {
    auto written = VideoNarratorCoordinator::writeStillClip(*colours, MediaTime::fromSeconds(c.at), c.duration, out,
                                                            {.failAfterPackets = c.failAfterPackets});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().domain, "Vexa.VideoNarrator");
    EXPECT_EQ(written.error().code, c.code);
    EXPECT_EQ(written.error().description, c.description);
  }
}

// Times clamp into the 3 s movie: -3 becomes 0 and 99 becomes 2.99, in the last colour. The format
// is matched without regard to case, and whatever isn't png, even an empty string, gives a JPEG.
TEST_F(StillsTest, APosterClampsItsTimeAndPicksItsImageType) {
  struct Case {
    const char* input;
    double at;
    const char* format;
    bool png;
    int colour;
  } cases[] = {
      {"colours.mp4", -3, "PNG", true, 0},    {"colours.mp4", 99, "png", true, 2},
      {"colours.mp4", 1.5, "jpg", false, 1},  {"colours.mp4", 1.5, "jpeg", false, 1},
      {"colours.mp4", 1.5, "webp", false, 1}, {"colours.mp4", 1.5, "", false, 1},
      {"blink.mp4", 5, "png", true, 0},  // shorter than 0.01 s: the frame at 0
  };
  for (const auto& c : cases) {
    // The extension names no image type, so the type found in the bytes must come from the format
    // argument.
    fs::path out = movies->dir() / "poster.img";
    auto written = VideoOps::poster(fixture(c.input), c.at, out, c.format, 0.85);
    ASSERT_TRUE(written) << c.format << ": " << written.error().description;
    // The leading signature bytes show which encoder ran.
    std::string bytes = readAll(out);
    if (c.png)
      EXPECT_EQ(bytes.substr(0, 4), "\x89PNG") << c.format;
    else
      EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF") << c.format;
    QImage image(QString::fromStdString(out.string()));
    ASSERT_FALSE(image.isNull());
    QColor pixel = image.pixelColor(image.width() / 2, image.height() / 2);
    const auto& expected = kColours[c.colour];
    EXPECT_TRUE(near({pixel.red(), pixel.green(), pixel.blue()}, expected.r, expected.g, expected.b))
        << c.format << " at " << c.at;
  }
}

TEST_F(StillsTest, APostersQualityIsClampedFromATenthToOne) {
  // Each call returns its own copy of the bytes, so writing to one path again is harmless. The
  // check is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a
  // value.
  auto bytesAt = [&](double quality) {
    fs::path out = movies->dir() / "quality.jpg";
    EXPECT_TRUE(VideoOps::poster(fixture("colours.mp4"), 0.5, out, "jpg", quality));
    return readAll(out);
  };
  // Qualities outside the range must encode to the very same bytes as the nearest bound, while
  // 0.85 must differ from both bounds.
  EXPECT_EQ(bytesAt(0), bytesAt(0.1));
  EXPECT_EQ(bytesAt(7), bytesAt(1.0));
  EXPECT_NE(bytesAt(0.85), bytesAt(1.0));
  EXPECT_NE(bytesAt(0.85), bytesAt(0.1));

  // A folder at the output path can't be replaced by an image, so the call must fail with code 8
  // and leave the folder there.
  fs::create_directory(movies->dir() / "folder.png");
  auto refused = VideoOps::poster(fixture("colours.mp4"), 0.5, movies->dir() / "folder.png", "png", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 8);
  EXPECT_EQ(refused.error().description,
            "could not create image destination at " + (movies->dir() / "folder.png").string());
  EXPECT_TRUE(fs::is_directory(movies->dir() / "folder.png"));
}

}  // namespace
}  // namespace vexa
