/*
 * Runs Asset::load and FrameGenerator over small files made for the suite: a coloured movie with a
 * tone, a movie turned by its display matrix, a text file and a sound-only file. The first two
 * tests check what loading reports, for good files and for bad ones. The last two pass a loaded
 * asset to a generator and check the frame by its time, size and pixel colours, because a wrong
 * frame could still have the right size.
 */
#include "video/asset.h"

#include <gtest/gtest.h>

#include "platform/av_holders.h"
#include "video/frame_generator.h"
#include "video/testing/media_fixtures.h"

namespace vexa {
namespace {

using namespace vexa::testing;

// The files are made once for the whole suite and the tests look them up by name with fixture(),
// so a test must not change them.
class AssetTest : public MovieSuite<AssetTest> {
 protected:
  static void SetUpTestSuite() {
    movies = new MovieFolder(
        "vexa-asset-",
        {
            {"colours.mp4", movie({.width = 320, .height = 240, .seconds = 3, .tone = true})},
            {"turned.mp4", movie({.width = 320, .height = 240, .seconds = 2, .rotate = 90, .splitTopBottom = true})},
            {"notes.txt", [](const fs::path& p) { std::ofstream(p) << "no pictures here\n"; }},
        {"tone.m4a", [](const fs::path& p) { makeToneOnly(p, 2); }},
        });
  }
};

TEST_F(AssetTest, ReadsDurationTracksAndSizes) {
  auto colours = Asset::load(fixture("colours.mp4"));
  ASSERT_TRUE(colours) << colours.error().description;
  // The duration is that of the longest stream, so the margin leaves room for a tone that does not
  // end exactly with the picture.
  EXPECT_NEAR(colours->duration.seconds(), 3.0, 0.05);
  ASSERT_TRUE(colours->videoTrack);
  EXPECT_TRUE(colours->audioTrack);
  EXPECT_EQ(colours->videoTrack->naturalWidth, 320);
  EXPECT_TRUE(colours->videoTrack->preferredTransform.isIdentity());
  EXPECT_EQ(colours->videoTrack->renderSize(), (SizeF{320, 240}));
  EXPECT_EQ(colours->fileName(), "colours.mp4");

  // A quarter turn in the display matrix exchanges width and height.
  auto turned = Asset::load(fixture("turned.mp4"));
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->videoTrack->naturalWidth, 320);
  // The stored size stays 320×240. With a quarter turn a and d are 0 and b and c are ±1, so the
  // width is |c·240| = 240 and the height |b·320| = 320.
  EXPECT_EQ(turned->videoTrack->renderSize(), (SizeF{240, 320}));
  EXPECT_FALSE(turned->audioTrack);

  auto tone = Asset::load(fixture("tone.m4a"));
  ASSERT_TRUE(tone);
  EXPECT_FALSE(tone->videoTrack);
  EXPECT_TRUE(tone->audioTrack);
  EXPECT_NEAR(tone->duration.seconds(), 2.0, 0.05);
}

// The two files fail at different steps: the missing one cannot be opened, while the text file
// opens but is not recognised as media. Both must carry FFmpeg's own code and text.
TEST_F(AssetTest, WhatIsNoMediaFailsWithTheLibrariesError) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"missing.mp4", AVERROR(ENOENT)}, {"notes.txt", AVERROR_INVALIDDATA}};
  for (const auto& c : cases) {
    auto asset = Asset::load(fixture(c.name));
    ASSERT_FALSE(asset) << c.name;
    EXPECT_EQ(asset.error().domain, "FFmpeg");
    EXPECT_EQ(asset.error().code, c.code) << c.name << ": " << asset.error().description;
    EXPECT_EQ(asset.error().description, av::errorText(c.code));
  }
  // A name that looks like another protocol is still a file name.
  auto odd = Asset::load("pipe:0");
  // FFmpeg would take pipe:0 as standard input. The missing-file error shows that the name was
  // looked up as a path instead.
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().code, AVERROR(ENOENT));
}

// The movie has 30 frames a second and changes colour every second. At 0.99 s the frame on show is
// number 29, which began at 29/30 s, so the colour is still the first. The last frame begins at
// 89/30 s, about 2.97: a request at 3.3 s is 0.33 s away and gets it, one at 4.0 s is more than a
// second away and gets none.
TEST_F(AssetTest, TheFrameGeneratorGivesTheFrameShownAtTheTimeWithinTheTolerances) {
  auto colours = Asset::load(fixture("colours.mp4"));
  ASSERT_TRUE(colours);
  FrameGenerator generator(*colours);
  generator.requestedTimeToleranceBefore = MediaTime::fromSeconds(0.5);
  generator.requestedTimeToleranceAfter = MediaTime::fromSeconds(0.5);
  struct Case {
    double at;
    int colour;  // index into kColours, -1: no frame
    double actual;
  } cases[] = {
      {0.0, 0, 0.0},  {1.5, 1, 1.5},         {0.99, 0, 29.0 / 30},
      {2.0, 2, 2.0},  {2.999, 2, 89.0 / 30}, {3.3, 2, 89.0 / 30},  // past the end, the last frame is within 0.5 s
      {4.0, -1, 0},                                                // nothing within 0.5 s
      {-0.4, 0, 0.0},                                              // before the start, the first frame is within 0.5 s
      {-1.0, -1, 0},
  };
  for (const auto& c : cases) {
    auto frame = generator.copyImage(MediaTime::fromSeconds(c.at));
    if (c.colour < 0) {
      ASSERT_FALSE(frame) << c.at;
      // Having no frame in reach is not a decoding failure, so the result is false but its error
      // is empty.
      EXPECT_FALSE(frame.error().has_value()) << c.at;
      continue;
    }
    ASSERT_TRUE(frame) << c.at;
    EXPECT_EQ(frame->image.size(), QSize(320, 240));
    QColor pixel = frame->image.pixelColor(160, 120);
    EXPECT_TRUE(near({pixel.red(), pixel.green(), pixel.blue()}, kColours[c.colour].r, kColours[c.colour].g,
                     kColours[c.colour].b))
        << c.at;
    // The margin is half a frame, so a neighbouring frame, 1/30 s away, would fail.
    EXPECT_NEAR(frame->actualTime.seconds(), c.actual, 1.0 / 60) << c.at;
  }
}

// The picture's halves are compared with an independent decode of the same file, so a turn in the
// wrong direction fails even though the size would be right.
TEST_F(AssetTest, ATurnedFrameComesUprightAsFfmpegShowsIt) {
  auto turned = Asset::load(fixture("turned.mp4"));
  ASSERT_TRUE(turned);
  FrameGenerator generator(*turned);
  generator.appliesPreferredTrackTransform = true;
  auto frame = generator.copyImage(MediaTime::fromSeconds(0.5));
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->image.size(), QSize(240, 320));
  Picture reference = decodeFrame(fixture("turned.mp4"), 0.5, 240, 320);
  ASSERT_FALSE(reference.rgb.empty());
  // Red was on top before the turn: upright it is on one side, as ffmpeg shows it.
  for (auto [x, y] : {std::pair{20, 160}, {220, 160}, {120, 20}, {120, 300}}) {
    QColor pixel = frame->image.pixelColor(x, y);
    auto expected = reference.at(x, y);
    EXPECT_TRUE(near({pixel.red(), pixel.green(), pixel.blue()}, expected[0], expected[1], expected[2]))
        << x << "," << y;
  }
  // Guards the reference itself: one side must really be red, or the comparisons above could pass
  // on two equally wrong pictures. Either side will do, since the direction is settled by those
  // comparisons.
  EXPECT_TRUE(nearColour(reference.at(220, 160), kColours[0]) || nearColour(reference.at(20, 160), kColours[0]));

  // Without the transform the frame is as stored.
  generator.appliesPreferredTrackTransform = false;
  // The same generator is asked again, so the flag has to take effect on each call.
  auto stored = generator.copyImage(MediaTime::fromSeconds(0.5));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->image.size(), QSize(320, 240));
}

}  // namespace
}  // namespace vexa
