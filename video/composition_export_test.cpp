/*
 * Exports and mixes small generated movies and measures what comes out. Loudness is judged by the
 * peak sample and pitch by counting zero crossings, so no reference recordings are needed. The
 * first test looks at the mixer's samples directly; the second goes through the whole export and
 * decodes the written file again with ffmpeg.
 */
#include "video/composition_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "video/audio_mix.h"
#include "video/testing/media_fixtures.h"

namespace vexa {
namespace {

using namespace vexa::testing;

MediaTime s(double seconds) { return MediaTime::fromSeconds(seconds); }

// Zero crossings per second of the left channel: twice the tone's pitch.
double crossingsPerSecond(const std::vector<std::int16_t>& pcm, int rate, double from, double to) {
  std::size_t a = static_cast<std::size_t>(from * rate), b = static_cast<std::size_t>(to * rate);
  int crossings = 0;
  // Compares each left sample with the one before it. The second condition ends the count early
  // when the sound is shorter than the window, which then gives a lower figure rather than a read
  // past the end.
  for (std::size_t i = a + 1; i < b && i * 2 < pcm.size(); ++i)
    if ((pcm[(i - 1) * 2] < 0) != (pcm[i * 2] < 0)) ++crossings;
  return crossings / (to - from);
}

std::vector<std::int16_t> decodedSound(const fs::path& path) {
  // Converted to interleaved 16-bit stereo at 44100 whatever the file holds, which is the layout
  // the crossing count expects.
  auto out = base::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-i", path.string(), "-vn", "-ac", "2", "-ar",
                               "44100", "-f", "s16le", "-"});
  std::vector<std::int16_t> pcm;
  // A failed run gives no samples, which count as 0 crossings and so fail the pitch checks.
  if (!out || out->exitCode != 0) return pcm;
  pcm.resize(out->out.size() / 2);
  std::memcpy(pcm.data(), out->out.data(), pcm.size() * 2);
  return pcm;
}

class CompositionExportTest : public MovieSuite<CompositionExportTest> {
 protected:
  static void SetUpTestSuite() {
    movies = new MovieFolder("vexa-export-",
                             {
                                 {"toned.mp4", movie({.width = 160, .height = 120, .seconds = 2, .tone = true})},
                                 {"rising.mp4", movie({.width = 160, .height = 120, .seconds = 2, .risingTone = true})},
                             });
  }
};

TEST_F(CompositionExportTest, TracksAreMixedWithTheirVolumesAndSaturateAtSixteenBits) {
  auto toned = Asset::load(fixture("toned.mp4"));
  ASSERT_TRUE(toned);
  auto peakOf = [](const std::vector<std::int16_t>& pcm) {
    int peak = 0;
    for (auto v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
  };
  Composition alone;
  ASSERT_TRUE(alone.addTrack(MediaKind::audio).insertTimeRange({s(0), s(1)}, *toned, s(0)));
  auto single = mixAudio(alone);
  ASSERT_TRUE(single);
  // One second at 44100 samples for each of two channels, 88200 values in all.
  EXPECT_EQ(single->size(), 44100u * 2);
  const int unit = peakOf(*single);
  // Rules out near silence, on which the volume comparisons below would prove nothing. It also
  // makes sure that a gain of 40 goes beyond 16 bits.
  ASSERT_GT(unit, 1000);
  // A 440 Hz tone crosses zero twice per cycle, hence 880. The window leaves out the first and
  // last tenth of a second.
  EXPECT_NEAR(crossingsPerSecond(*single, 44100, 0.1, 0.9), 880, 10);

  Composition half;
  auto& quiet = half.addTrack(MediaKind::audio);
  ASSERT_TRUE(quiet.insertTimeRange({s(0), s(1)}, *toned, s(0)));
  quiet.volume = 0.5f;
  auto halved = mixAudio(half);
  ASSERT_TRUE(halved);
  EXPECT_NEAR(peakOf(*halved), unit / 2.0, unit * 0.02);

  Composition loud;
  ASSERT_TRUE(loud.addTrack(MediaKind::audio).insertTimeRange({s(0), s(1)}, *toned, s(0)));
  auto& boosted = loud.addTrack(MediaKind::audio);
  ASSERT_TRUE(boosted.insertTimeRange({s(0), s(1)}, *toned, s(0)));
  boosted.volume = 40.0f;
  auto clipped = mixAudio(loud);
  ASSERT_TRUE(clipped);
  // A peak above 1000 times 40 passes 40000, so the sum has to be held at the 16-bit limits.
  // Samples that wrapped round would change sign instead of resting at both extremes.
  EXPECT_EQ(*std::max_element(clipped->begin(), clipped->end()), 32767);
  EXPECT_EQ(*std::min_element(clipped->begin(), clipped->end()), -32768);
}

TEST_F(CompositionExportTest, ASpeedChangeKeepsThePitch) {
  auto toned = Asset::load(fixture("rising.mp4"));
  ASSERT_TRUE(toned);
  // 2 s of picture and sound played in 1 s, 0.4 s (two atempo stages and more) and 4 s.
  for (double target : {1.0, 0.4, 4.0}) {
    Composition composition;
    ASSERT_TRUE(composition.addTrack(MediaKind::video).insertTimeRange({s(0), s(2)}, *toned, s(0)));
    ASSERT_TRUE(composition.addTrack(MediaKind::audio).insertTimeRange({s(0), s(2)}, *toned, s(0)));
    // One call scales both tracks, so picture and sound change speed together.
    composition.scaleTimeRange({s(0), s(2)}, s(target));
    VideoComposition video;
    video.renderSize = {160, 120};
    // The count checked below is the number of times k/30 before the target: 30, 12 and 120 frames
    // for the three speeds. Taking off 1e-9 keeps a product a hair above a whole number from
    // rounding up to one frame more.
    std::vector<MediaTime> handed;
    video.frameHandler = [&](const QImage& source, MediaTime t) {
      handed.push_back(t);
      return source;
    };
    fs::path out = movies->dir() / "speed.mp4";
    auto written = exportComposition(composition, video, out);
    ASSERT_TRUE(written) << written.error().description;
    // Every frame went through the handler once, in output order.
    ASSERT_EQ(handed.size(), static_cast<std::size_t>(std::ceil(target * 30 - 1e-9)));
    EXPECT_TRUE(std::is_sorted(handed.begin(), handed.end()));

    auto media = probe(out);
    auto audio = streamOf(media, "audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->value("sample_rate", ""), "44100");
    EXPECT_EQ(audio->value("channels", 0), 2);
    // The tolerance is just under two frames at 30 a second.
    EXPECT_NEAR(numberOf(media["format"], "duration"), target, 0.06) << target;
    // The windows, 10–40% and 60–90% of the length, stay clear of the change of tone at the
    // middle. Plain resampling would fail here: at 1 s it would double the crossings to 1760 and
    // 3520.
    auto pcm = decodedSound(out);
    // The source's first second (440 Hz) fills the first half, its second
    // (880 Hz) the second half, each at its own pitch.
    EXPECT_NEAR(crossingsPerSecond(pcm, 44100, target * 0.1, target * 0.4), 880, 40) << target;
    EXPECT_NEAR(crossingsPerSecond(pcm, 44100, target * 0.6, target * 0.9), 1760, 60) << target;
    // The picture runs at the same speed: the second colour from a half on.
    Picture late = decodeFrame(out, target * 0.75, 160, 120);
    // An empty picture has no pixel to compare, so the test stops here. Three quarters into the
    // output is source time 1.5 s, well inside the second colour.
    ASSERT_FALSE(late.rgb.empty());
    EXPECT_TRUE(nearColour(late.at(80, 60), kColours[1])) << target;
  }
}

}  // namespace
}  // namespace vexa
