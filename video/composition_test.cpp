#include "video/composition.h"

#include <gtest/gtest.h>

#include "video/video_narrator_stills.h"

namespace vexa {
namespace {

MediaTime s(double seconds) { return MediaTime::fromSeconds(seconds); }

Asset stubAsset(const char* name) {
  Asset asset;
  asset.path = name;
  asset.duration = s(10);
  asset.videoTrack = AssetVideoTrack{0, 320, 240, {}, 30};
  return asset;
}

TEST(MediaTime, SecondsRoundToTheNearestTickAndSumsAreExact) {
  struct Case {
    double seconds;
    std::int32_t timescale;
    std::int64_t value;
  } cases[] = {{2.0, 600, 1200},    {0.0016, 600, 1},   {0.0008, 600, 0}, {-0.0025, 600, -2},
               {1.0 / 3, 600, 200}, {2.999, 600, 1799}, {0.25, 600, 150}};
  for (const auto& c : cases) {
    auto t = MediaTime::fromSeconds(c.seconds, c.timescale);
    EXPECT_EQ(t.value, c.value) << c.seconds;
    EXPECT_EQ(t.timescale, c.timescale);
  }
  // A thirtieth and a 600th add to 21/600 exactly; a tenth three times is 0.3.
  EXPECT_EQ(MediaTime({1, 30}) + MediaTime({1, 600}), MediaTime({21, 600}));
  EXPECT_EQ(MediaTime({1, 10}) + MediaTime({1, 10}) + MediaTime({1, 10}), MediaTime({3, 10}));
  EXPECT_LT(MediaTime({29, 30}), MediaTime({581, 600}));
  EXPECT_EQ(MediaTime({30, 30}), MediaTime({600, 600}));
  EXPECT_EQ((MediaTime({1, 48000}) - MediaTime({1, 44100})).timescale, 7056000);
}

TEST(CompositionTrack, InsertionMovesLaterMaterialAndLeavesAGapPastTheEnd) {
  CompositionTrack track(MediaKind::video);
  auto a = stubAsset("a.mp4"), b = stubAsset("b.mp4");
  ASSERT_TRUE(track.insertTimeRange({s(0), s(4)}, a, s(0)));
  // Into the middle: the first clip is cut at 1 s and its rest moves 2 s later.
  ASSERT_TRUE(track.insertTimeRange({s(5), s(2)}, b, s(1)));
  // Past the end (6 s) at 8 s: an empty stretch of 2 s before it.
  ASSERT_TRUE(track.insertTimeRange({s(0), s(1)}, b, s(8)));
  const auto& segments = track.segments();
  ASSERT_EQ(segments.size(), 5u);
  struct Expected {
    const char* source;
    double sourceStart, targetStart, duration;
  } expected[] = {{"a.mp4", 0, 0, 1}, {"b.mp4", 5, 1, 2}, {"a.mp4", 1, 3, 3}, {nullptr, 6, 6, 2}, {"b.mp4", 0, 8, 1}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(segments[i].isEmpty(), e.source == nullptr) << i;
    if (e.source) {
      EXPECT_EQ(segments[i].source->path, e.source) << i;
      EXPECT_EQ(segments[i].sourceRange.start, s(e.sourceStart)) << i;
    }
    EXPECT_EQ(segments[i].targetRange.start, s(e.targetStart)) << i;
    EXPECT_EQ(segments[i].targetRange.duration, s(e.duration)) << i;
  }
  EXPECT_EQ(track.duration(), s(9));

  Asset silent = stubAsset("silent.mp4");
  CompositionTrack sound(MediaKind::audio);
  EXPECT_FALSE(sound.insertTimeRange({s(0), s(1)}, silent, s(0)));
}

TEST(Composition, ScalingARangeStretchesItAndMovesWhatFollowsOnEveryTrack) {
  Composition composition;
  auto a = stubAsset("a.mp4");
  a.audioTrack = AssetAudioTrack{1};
  ASSERT_TRUE(composition.addTrack(MediaKind::video).insertTimeRange({s(0), s(6)}, a, s(0)));
  ASSERT_TRUE(composition.addTrack(MediaKind::audio).insertTimeRange({s(0), s(6)}, a, s(0)));
  // 2–4 s played at double speed: it lasts 1 s and the rest comes 1 s earlier.
  composition.scaleTimeRange({s(2), s(2)}, s(1));
  for (const auto& track : composition.tracks()) {
    const auto& segments = track.segments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1].sourceRange.start, s(2));
    EXPECT_EQ(segments[1].sourceRange.duration, s(2));
    EXPECT_EQ(segments[1].targetRange.start, s(2));
    EXPECT_EQ(segments[1].targetRange.duration, s(1));
    EXPECT_EQ(segments[2].targetRange.start, s(3));
    EXPECT_EQ(track.duration(), s(5));
  }
}

TEST(VideoNarratorSourceTime, WalksTheSegmentsOfTheTrack) {
  CompositionTrack track(MediaKind::video);
  auto a = stubAsset("a.mp4");
  ASSERT_TRUE(track.insertTimeRange({s(0), s(8)}, a, s(0)));
  track.scaleTimeRange({s(2), s(4)}, s(2));  // source 2–6 s shown over 2–4 s
  struct Case {
    double at;
    std::optional<double> source;
  } cases[] = {
      {0.5, 0.5},          {3.0, 4.0},           // 1 s into the double-speed segment is 2 s into its source
      {4.0, 6.0},                                // a segment's target end belongs to the next segment
      {5.5, 7.5},          {6.0, std::nullopt},  // the track's end
      {9.0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto shown = VideoNarratorCoordinator::sourceTime(s(c.at), track);
    ASSERT_EQ(shown.has_value(), c.source.has_value()) << c.at;
    if (c.source) {
      EXPECT_EQ(*shown, s(*c.source)) << c.at;
    }
  }
}

}  // namespace
}  // namespace vexa
