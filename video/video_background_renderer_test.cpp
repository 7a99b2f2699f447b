/*
 * Checks the renderer in three ways: frames composed in memory, the arithmetic of kept ranges, and
 * whole movies rendered and read back. The in-memory tests compare pixels with colours computed
 * separately by expectedGradient and tail, so a mistake in the renderer's own formulas is not
 * repeated in the expectation. The movie tests share a folder through RenderTest, and recognise
 * source times by the colour of each second and by where tones are heard.
 */
#include "video/video_background_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "video/testing/media_fixtures.h"

namespace vexa {
namespace {

using Options = VideoBackgroundRenderer::Options;

constexpr int W = 400, H = 300;

// Kept as doubles so that expected colours need no rounding before they are compared within a
// slack.
struct Rgb {
  double r, g, b;  // 0…255
};

Rgb pixel(const QImage& image, int x, int y) {
  QColor c = image.pixelColor(x, y);
  return {double(c.red()), double(c.green()), double(c.blue())};
}

// The preset's gradient at the centre of pixel (x, y), worked out from the
// run's two points with y upward, end colours held beyond them.
Rgb expectedGradient(const BackgroundPreset& preset, double w, double h, int x, int y) {
  // The colour depends on how far the pixel lies along the run, so its position is projected onto
  // the line from the first point to the second.
  const double dx = std::cos(preset.angle) * w, dy = std::sin(preset.angle) * h;
  const double x0 = w / 2 - dx / 2, y0 = h / 2 - dy / 2;
  // Half a pixel reaches the centre, and y is turned to count upward like the preset's points.
  const double px = x + 0.5, py = h - (y + 0.5);
  // For a run across 400 pixels, x = 99 gives 99.5 / 400, about 0.249. Clamping repeats the end
  // colours beyond the two points.
  double t = ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [&](double a, double b) { return 255 * (a + t * (b - a)); };
  return {mix(preset.color0.red, preset.color1.red), mix(preset.color0.green, preset.color1.green),
          mix(preset.color0.blue, preset.color1.blue)};
}

::testing::AssertionResult matches(Rgb got, Rgb want, double slack) {
  // Each channel is judged by itself, with the slack included. The result carries both colours, so
  // a failed check shows them.
  if (std::abs(got.r - want.r) <= slack && std::abs(got.g - want.g) <= slack && std::abs(got.b - want.b) <= slack)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), want (" << want.r
                                       << ", " << want.g << ", " << want.b << ")";
}

// Tight enough that a mix of card and background at an edge does not pass, with a little room for
// rounding.
bool isRed(Rgb c) { return c.r > 240 && c.g < 15 && c.b < 15; }

// The default format has no alpha channel, so the renderer takes the frame as opaque without
// looking at its pixels. Tests of transparency pass ARGB32.
QImage solid(QColor colour, int w = W, int h = H, QImage::Format format = QImage::Format_RGB32) {
  QImage image(w, h, format);
  image.fill(colour);
  return image;
}

TEST(VideoBackgroundRenderer, GradientRunsThroughTheCentreAndHoldsItsEndColours) {
  // Two plain presets along the axes make the direction obvious; the ready-made ones cover other
  // colours and angles.
  BackgroundPreset across{"across", "Across", {0, 0, 0}, {1, 1, 1}, 0};
  BackgroundPreset upward{"upward", "Upward", {1, 0, 0}, {0, 0, 1}, std::numbers::pi / 2};
  const std::vector<BackgroundPreset> presets{BackgroundPresets::all()[0], *BackgroundPresets::preset("sunset"),
                                             *BackgroundPresets::preset("linen"), across, upward};
  // The four corners, the centre and three uneven points, so that a swapped axis or a wrong sign
  // shows somewhere.
  const std::pair<int, int> points[] = {{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {W / 2, H / 2},
                                        {100, 40}, {333, 222}, {17, 280}};
  for (const auto& preset : presets) {
    QImage gradient = VideoBackgroundRenderer::gradientImage(preset, W, H);
    ASSERT_EQ(gradient.size(), QSize(W, H));
    // The slack of 2.5 levels leaves room for the painter's rounding.
    for (auto [x, y] : points)
      EXPECT_TRUE(matches(pixel(gradient, x, y), expectedGradient(preset, W, H, x, y), 2.5))
          << preset.id << " at " << x << ", " << y;
  }
  // Angle 0 spans the width: the left edge holds colour 0, the right colour 1;
  // π/2 runs from the bottom (colour 0) to the top.
  EXPECT_TRUE(matches(pixel(VideoBackgroundRenderer::gradientImage(across, W, H), 0, H / 2), {0, 0, 0}, 2));
  EXPECT_TRUE(matches(pixel(VideoBackgroundRenderer::gradientImage(across, W, H), W - 1, H / 2), {255, 255, 255}, 2));
  EXPECT_TRUE(matches(pixel(VideoBackgroundRenderer::gradientImage(upward, W, H), W / 2, H - 1), {255, 0, 0}, 2));
  EXPECT_TRUE(matches(pixel(VideoBackgroundRenderer::gradientImage(upward, W, H), W / 2, 0), {0, 0, 255}, 2));
}

// R for the default scale on a frame of the canvas's size: 82 % of each side,
// 9 % margins.
constexpr double kLeft = 0.09 * W, kTop = 0.09 * H, kRight = 0.91 * W, kBottom = 0.91 * H;

TEST(VideoBackgroundRenderer, CardSitsCentredAtItsScaleWithRoundedCorners) {
  QImage frame = VideoBackgroundRenderer::composeFrame(solid(Qt::red), Options{}, W, H);
  ASSERT_EQ(frame.size(), QSize(W, H));
  // R runs from (36, 27) to (364, 273). Points lie 2 pixels to either side of an edge to keep
  // clear of blended pixels. The top-left arc is centred at (58, 49): (38, 29) is about 28 away
  // and so outside the radius of 22, while (44, 35) is about 20 away and inside.
  struct Point {
    const char* where;
    double x, y;
    bool card;
  } points[] = {
      {"centre", W / 2.0, H / 2.0, true},
      {"inside the left edge", kLeft + 2, H / 2.0, true},
      {"outside the left edge", kLeft - 2, H / 2.0, false},
      {"inside the right edge", kRight - 2, H / 2.0, true},
      {"outside the right edge", kRight + 2, H / 2.0, false},
      {"inside the top edge", W / 2.0, kTop + 2, true},
      {"outside the top edge", W / 2.0, kTop - 2, false},
      {"inside the bottom edge", W / 2.0, kBottom - 2, true},
      {"outside the bottom edge", W / 2.0, kBottom + 2, false},
      // The corner's arc has radius 22 about (R.x + 22, R.y + 22).
      {"inside R, outside the rounded corner", kLeft + 2, kTop + 2, false},
      {"inside the rounded corner", kLeft + 22 - 14, kTop + 22 - 14, true},
      {"outside the bottom-right corner", kRight - 3, kBottom - 3, false},
  };
  for (const auto& p : points)
    EXPECT_EQ(isRed(pixel(frame, int(p.x), int(p.y))), p.card) << p.where;
}

// 1 − Φ(z): the share of a Gaussian beyond z standard deviations.
double tail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

TEST(VideoBackgroundRenderer, ShadowFallsBelowTheCardAsTheBlurredShiftedSilhouette) {
  const Options options;
  const auto& slate = options.preset;
  QImage frame = VideoBackgroundRenderer::composeFrame(solid(Qt::red), options, W, H);
  // Mid-width the card's sides lie over four sigmas away, so across a
  // horizontal edge the shadow's alpha is the opacity times a Gaussian tail
  // measured from the silhouette moved 18 pixels down.
  const double offset = -options.shadowOffsetY, sigma = options.shadowBlur;
  // For d = 10 the row below is 283 and the moved edge 291, so z = (283.5 - 291) / 38, about
  // -0.20, and alpha about 0.26. The row above is 16 against an edge at 45, so z = 0.75 and alpha
  // about 0.10. The largest d, 25, still lies on the canvas, at rows 298 and 1.
  for (int d : {2, 10, 20, 25}) {
    const int below = int(kBottom) + d, above = int(kTop) - d - 1;
    const double bottomEdge = kBottom + offset, topEdge = kTop + offset;
    double alphaBelow = options.shadowOpacity * tail((below + 0.5 - bottomEdge) / sigma);
    double alphaAbove = options.shadowOpacity * tail((topEdge - (above + 0.5)) / sigma);
    // Black laid over a colour with this alpha leaves 1 - alpha of each channel.
    auto darkened = [](Rgb c, double alpha) { return Rgb{c.r * (1 - alpha), c.g * (1 - alpha), c.b * (1 - alpha)}; };
    EXPECT_TRUE(matches(pixel(frame, W / 2, below), darkened(expectedGradient(slate, W, H, W / 2, below), alphaBelow), 3))
        << d << " below";
    EXPECT_TRUE(matches(pixel(frame, W / 2, above), darkened(expectedGradient(slate, W, H, W / 2, above), alphaAbove), 3))
        << d << " above";
    // Compares the two expected values, not pixels: it makes sure the rows above and below really
    // call for different shadows.
    EXPECT_GT(alphaBelow, alphaAbove + 0.05) << d;
  }
}

TEST(VideoBackgroundRenderer, OptionsChangeTheCardAndShadowAsTheyShould) {
  const QImage red = solid(Qt::red);
  const BackgroundPreset slate = BackgroundPresets::all()[0];
  {
    Options square;
    square.cornerRadius = 0;
    QImage frame = VideoBackgroundRenderer::composeFrame(red, square, W, H);
    // One pixel inside the corner of R would be background with the default radius, so red here
    // proves the corner square.
    EXPECT_TRUE(isRed(pixel(frame, int(kLeft + 1), int(kTop + 1)))) << "square corner";
    EXPECT_TRUE(isRed(pixel(frame, int(kRight - 1), int(kBottom - 1)))) << "square corner";
  }
  {
    Options unshaded;
    unshaded.shadowOpacity = 0;
    QImage frame = VideoBackgroundRenderer::composeFrame(red, unshaded, W, H);
    // Just outside the card is where the default shadow would darken the gradient; without opacity
    // the bare colours must appear.
    for (auto [x, y] : {std::pair{W / 2, int(kBottom) + 3}, {W / 2, int(kTop) - 4}, {int(kLeft) - 4, H / 2}, {2, 2}})
      EXPECT_TRUE(matches(pixel(frame, x, y), expectedGradient(slate, W, H, x, y), 2.5)) << x << ", " << y;
  }
  {
    Options full;
    full.scale = 1.0;
    QImage frame = VideoBackgroundRenderer::composeFrame(red, full, W, H);
    // At scale 1 the card fills the canvas: the middle of each side is red, and only the corners
    // beyond the arcs show background.
    for (auto [x, y] : {std::pair{0, H / 2}, {W - 1, H / 2}, {W / 2, 0}, {W / 2, H - 1}, {W / 2, H / 2}})
      EXPECT_TRUE(isRed(pixel(frame, x, y))) << "edge " << x << ", " << y;
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}})
      EXPECT_FALSE(isRed(pixel(frame, x, y))) << "corner " << x << ", " << y;
  }
  {
    Options sunset;
    sunset.preset = *BackgroundPresets::preset("sunset");
    // Without a shadow the corner pixel can be compared with the gradient alone.
    sunset.shadowOpacity = 0;
    QImage frame = VideoBackgroundRenderer::composeFrame(red, sunset, W, H);
    EXPECT_TRUE(matches(pixel(frame, 2, 2), expectedGradient(sunset.preset, W, H, 2, 2), 2.5));
  }
}

TEST(VideoBackgroundRenderer, SourceIsCentredWhateverItsOriginAndSize) {
  // A small frame drawn away from the origin lands in the middle all the same.
  QImage small = solid(Qt::red, 200, 100);
  QImage moved = small.copy();
  // The offset is the only difference between the two frames. It changes the extent, so
  // composeFrame makes a new composer for this one and does not reuse the first.
  moved.setOffset(QPoint(57, 31));
  QImage atOrigin = VideoBackgroundRenderer::composeFrame(small, Options{}, W, H);
  QImage offOrigin = VideoBackgroundRenderer::composeFrame(moved, Options{}, W, H);
  // The whole images must agree, not just a few points, since the card's place depends on the
  // frame's size alone.
  EXPECT_EQ(atOrigin, offOrigin);
  // The card is 164 x 82, so its left edge is at 118 and its top at 109; the points lie 2 pixels
  // to either side of them.
  const double w = 200 * 0.82, h = 100 * 0.82;
  EXPECT_TRUE(isRed(pixel(offOrigin, int((W - w) / 2 + 2), H / 2)));
  EXPECT_FALSE(isRed(pixel(offOrigin, int((W - w) / 2 - 2), H / 2)));
  EXPECT_TRUE(isRed(pixel(offOrigin, W / 2, int((H - h) / 2 + 2))));
  EXPECT_FALSE(isRed(pixel(offOrigin, W / 2, int((H - h) / 2 - 2))));
}

TEST(VideoBackgroundRenderer, SeeThroughFrameCastsItsOwnShadow) {
  // A frame with an alpha channel but every pixel opaque composes like an
  // opaque one; a fully clear frame leaves the bare gradient.
  QImage opaque = VideoBackgroundRenderer::composeFrame(solid(Qt::red), Options{}, W, H);
  QImage opaqueWithAlpha =
      VideoBackgroundRenderer::composeFrame(solid(Qt::red, W, H, QImage::Format_ARGB32), Options{}, W, H);
  // Both go to RGB32 so that only the colours are compared. The frame with alpha has to be read
  // through before it counts as opaque, and then takes the same path.
  EXPECT_EQ(opaque.convertToFormat(QImage::Format_RGB32), opaqueWithAlpha.convertToFormat(QImage::Format_RGB32));

  // A clear frame takes the other path, where the shadow is cast by the card itself. With no alpha
  // anywhere, neither shadow nor card is left.
  QImage clear = VideoBackgroundRenderer::composeFrame(solid(Qt::transparent, W, H, QImage::Format_ARGB32),
                                                       Options{}, W, H);
  QImage gradient = VideoBackgroundRenderer::gradientImage(Options{}.preset, W, H);
  // One point lies just below the card, where a shadow would be strong, one under the card and one
  // near the canvas corner.
  for (auto [x, y] : {std::pair{W / 2, int(kBottom) + 3}, {W / 2, H / 2}, {5, 5}})
    EXPECT_TRUE(matches(pixel(clear, x, y), pixel(gradient, x, y), 1)) << x << ", " << y;
}

TEST(VideoBackgroundRenderer, ThreadsComposingWithTheirOwnPresetsEachGetTheirOwn) {
  // Narration composes on the frame threads of several renders at once.
  const QImage red = solid(Qt::red, 160, 120);
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the vector is read only after
  // every thread has been joined.
  std::vector<int> wrong(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      Options options;
      // Uses presets 0, 2, 4 and 6, so the list must have at least seven. Canvas widths differ
      // too, from 160 to 163, so the threads keep replacing the one composer that composeFrame
      // remembers.
      options.preset = BackgroundPresets::all()[i * 2];
      options.shadowOpacity = 0;  // the corner shows the bare gradient
      const Rgb corner = expectedGradient(options.preset, 160 + i, 120, 1, 1);
      for (int round = 0; round < 25; ++round) {
        QImage frame = VideoBackgroundRenderer::composeFrame(red, options, 160 + i, 120);
        // The width shows a composer made for another canvas, the corner colour one made for
        // another preset.
        if (frame.width() != 160 + i || !matches(pixel(frame, 1, 1), corner, 6)) ++wrong[i];
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(VideoBackgroundRendererRanges, KeptRangesFollowTheTrimsOrTheClampedSortedKeepList) {
  using Ranges = std::vector<std::pair<double, double>>;
  // A code of 0 marks a case that succeeds. In the overlap after clamping, (6, 30) and (-2, 7.25)
  // on 10 s become (6, 10) and (0, 7.25); sorted, 7.25 lies past 6, and the message shows the
  // clamped numbers. In "duration with two decimals" just the source's length is rounded, to 3.14,
  // while the trim end stays 3.14159.
  struct Case {
    const char* name;
    std::optional<double> trimStart, trimEnd;
    Ranges keep;
    double duration;
    Ranges kept;          // when it succeeds
    int code;             // when it fails
    const char* message;  // when it fails
  } cases[] = {
      {"no edits", {}, {}, {}, 10, {{0, 10}}, 0, ""},
      {"trims clamped to the source", -5, 99, {}, 10, {{0, 10}}, 0, ""},
      {"trims reversed", 10, 5, {}, 12, {}, 4, "trim_end (5.0s) must be greater than trim_start (10.0s); source is 12.00s"},
      {"start past the end", 15, {}, {}, 10.5, {}, 4,
       "trim_end (10.5s) must be greater than trim_start (15.0s); source is 10.50s"},
      {"duration with two decimals", 4, 4, {}, 3.14159, {}, 4,
       "trim_end (3.14159s) must be greater than trim_start (4.0s); source is 3.14s"},
      {"keep ranges sorted", {}, {}, {{5, 8}, {1, 3}}, 10, {{1, 3}, {5, 8}}, 0, ""},
      {"touching ranges", {}, {}, {{0, 5}, {5, 9}}, 10, {{0, 5}, {5, 9}}, 0, ""},
      {"overlapping ranges", {}, {}, {{0, 5}, {4, 9}}, 10, {}, 5,
       "keep_ranges overlap between (0.0, 5.0) and (4.0, 9.0)"},
      {"overlap shown after clamping", {}, {}, {{6, 30}, {-2, 7.25}}, 10, {}, 5,
       "keep_ranges overlap between (0.0, 7.25) and (6.0, 10.0)"},
      {"all past the end", {}, {}, {{20, 25}, {30, 31}}, 10, {}, 4,
       "keep_ranges resolved to empty after clamping; source is 10.00s"},
      {"empty and reversed pairs dropped", {}, {}, {{3, 3}, {6, 2}, {7, 8}}, 10, {{7, 8}}, 0, ""},
      {"trims do not count beside keep ranges", 4, 5, {{1, 2}}, 10, {{1, 2}}, 0, ""},
  };
  for (const auto& c : cases) {
    Options options;
    options.trimStart = c.trimStart;
    options.trimEnd = c.trimEnd;
    options.keepRanges = c.keep;
    auto kept = VideoBackgroundRenderer::keptRanges(options, c.duration);
    if (c.code == 0) {
      // The result is dereferenced on the next line, so a failure has to stop the test here.
      ASSERT_TRUE(kept) << c.name << ": " << kept.error().description;
      EXPECT_EQ(*kept, c.kept) << c.name;
    } else {
      ASSERT_FALSE(kept) << c.name;
      EXPECT_EQ(kept.error().domain, "Vexa.Render") << c.name;
      EXPECT_EQ(kept.error().code, c.code) << c.name;
      EXPECT_EQ(kept.error().description, c.message) << c.name;
    }
  }
}

using namespace vexa::testing;

// Two sound streams, one loud in the first second, one in the last.
void makeTwoSoundStreams(const fs::path& path) {
  // In the filter text a backslash keeps each comma inside the expression, where it would
  // otherwise separate filters; C++ needs it doubled. The three maps put the picture and both
  // sounds in as separate streams, leaving the second from 1 to 2 silent in both.
  runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=30:d=3", "-f", "lavfi", "-i",
             "aevalsrc=if(lt(t\\,1)\\,0.3*sin(2*PI*440*t)\\,0):s=44100:d=3", "-f", "lavfi", "-i",
             "aevalsrc=if(gt(t\\,2)\\,0.3*sin(2*PI*660*t)\\,0):s=44100:d=3", "-map", "0:v", "-map", "1:a", "-map",
             "2:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path.string()});
}

// Outputs go into the same folder as the inputs, and TearDown is left to MovieSuite.
class RenderTest : public MovieSuite<RenderTest> {
 protected:
  static void SetUpTestSuite() {
    // The inputs differ in what the tests turn on: length, a tone or none, a 90 degree rotation,
    // two sound streams, and sound without a picture.
    movies = new MovieFolder("vexa-render-",
                             {
                                 {"toned.mp4", movie({.width = 320, .height = 240, .seconds = 3, .tone = true})},
                                 {"ten.mp4", movie({.width = 320, .height = 240, .seconds = 10, .tone = true})},
                                 {"quiet.mp4", movie({.width = 320, .height = 240, .seconds = 2})},
                                 {"turned.mp4", movie({.width = 320, .height = 240, .seconds = 1, .rotate = 90})},
                                 {"two-sounds.mp4", makeTwoSoundStreams},
                                 {"tone.m4a", [](const fs::path& p) { makeToneOnly(p, 1); }},
                             });
  }
  // Only builds a path; the file itself is left for the renderer to write.
  fs::path out(const std::string& name) { return movies->dir() / name; }

  static double durationOf(const json& media) { return numberOf(media["format"], "duration"); }
};

TEST_F(RenderTest, DefaultOptionsKeepTheLengthAndSoundAndDrawTheCardOnTheGradient) {
  const fs::path output = out("default.mp4");
  auto rendered = VideoBackgroundRenderer::shared().render(fixture("toned.mp4"), output, Options{});
  ASSERT_TRUE(rendered) << rendered.error().description;
  json media = probe(output);
  EXPECT_NEAR(durationOf(media), 3.0, 0.1);
  auto video = streamOf(media, "video");
  ASSERT_TRUE(video);
  EXPECT_EQ((*video)["width"], 320);
  EXPECT_EQ((*video)["height"], 240);
  // 3 s at 30 fps, compared as text because that is how ffprobe gives this count.
  EXPECT_EQ((*video)["nb_read_frames"], "90");
  EXPECT_TRUE(streamOf(media, "audio"));
  // Half a second is left out at each end, so only the steady part of the tone is measured.
  EXPECT_GT(loudness(output, 0.5, 2.5), 0.03);
  // The index comes first, for playback while downloading.
  auto boxes = topLevelBoxes(output);
  // Gives a box's place in the file's order. One that is absent gets the list's length, so a
  // missing moov fails the comparison below.
  auto at = [&](const char* box) { return std::find(boxes.begin(), boxes.end(), box) - boxes.begin(); };
  EXPECT_LT(at("moov"), at("mdat"));

  // Second 1 is lime: the card's centre shows it, the corner the gradient.
  Picture frame = decodeFrame(output, 1.5, 320, 240);
  ASSERT_FALSE(frame.rgb.empty());
  EXPECT_TRUE(testing::near(frame.at(160, 120), 0, 255, 0));
  Rgb corner = expectedGradient(Options{}.preset, 320, 240, 2, 2);
  // The slack of 12 allows for lossy compression and for the faint shadow that reaches the corner,
  // about 2 % there.
  EXPECT_TRUE(testing::near(frame.at(2, 2), int(corner.r), int(corner.g), int(corner.b), 12));
}

TEST_F(RenderTest, SpeedAndKeptRangesReshapeTheTimelineWithTheSound) {
  {
    const fs::path output = out("fast.mp4");
    Options options;
    options.speed = 2;
    auto rendered = VideoBackgroundRenderer::shared().render(fixture("toned.mp4"), output, options);
    ASSERT_TRUE(rendered) << rendered.error().description;
    json media = probe(output);
    EXPECT_NEAR(durationOf(media), 1.5, 0.1);
    ASSERT_TRUE(streamOf(media, "audio"));
    // The sound stream's own length is checked too, as the movie's length alone would not show
    // sound left at its old speed.
    EXPECT_NEAR(numberOf(*streamOf(media, "audio"), "duration"), 1.5, 0.1);
    EXPECT_GT(loudness(output, 0.2, 1.3), 0.03);
    // Source second 2 (blue) now plays from 1 s on.
    Picture late = decodeFrame(output, 1.25, 320, 240);
    ASSERT_FALSE(late.rgb.empty());
    EXPECT_TRUE(testing::near(late.at(160, 120), 0, 0, 255));
  }
  {
    // A speed of 0 or below edits nothing in time.
    const fs::path output = out("still-timed.mp4");
    Options options;
    // This still goes through the edited composition, which leaves out the scaling, so all 3 s
    // remain.
    options.speed = -1;
    auto rendered = VideoBackgroundRenderer::shared().render(fixture("toned.mp4"), output, options);
    ASSERT_TRUE(rendered) << rendered.error().description;
    EXPECT_NEAR(durationOf(probe(output)), 3.0, 0.1);
  }
  {
    const fs::path output = out("kept.mp4");
    Options options;
    // Given out of order on purpose. Sorted they last 2 s and 3 s, so (5, 8) starts at output 2 s
    // and output 2.5 s shows source 5.5 s, the sixth colour.
    options.keepRanges = {{5, 8}, {1, 3}};
    auto rendered = VideoBackgroundRenderer::shared().render(fixture("ten.mp4"), output, options);
    ASSERT_TRUE(rendered) << rendered.error().description;
    json media = probe(output);
    EXPECT_NEAR(durationOf(media), 5.0, 0.1);
    // (1, 3) first: lime, blue; then (5, 8): cyan, magenta, gray.
    struct Expect {
      double at;
      const Colour& colour;
    } order[] = {{0.5, kColours[1]}, {1.5, kColours[2]}, {2.5, kColours[5]}, {3.5, kColours[6]}, {4.5, kColours[7]}};
    // The sample times lie in the middle of each output second, away from the cuts.
    for (const auto& e : order) {
      Picture frame = decodeFrame(output, e.at, 320, 240);
      ASSERT_FALSE(frame.rgb.empty()) << e.at;
      EXPECT_TRUE(nearColour(frame.at(160, 120), e.colour)) << e.at << " should be " << e.colour.name;
    }
  }
}

TEST_F(RenderTest, CanvasTakesTheDisplayedOrientation) {
  const fs::path output = out("portrait.mp4");
  Options options;
  // Leaves half a second, enough for the frame read at 0.2 s below.
  options.trimEnd = 0.5;  // through the edited composition as well
  for (const auto& edits : {Options{}, options}) {
    auto rendered = VideoBackgroundRenderer::shared().render(fixture("turned.mp4"), output, edits);
    ASSERT_TRUE(rendered) << rendered.error().description;
    // The source is stored as 320 x 240 with a quarter turn, so upright it is 240 wide and 320
    // high.
    Picture frame = decodeFrame(output, 0.2, 240, 320);
    ASSERT_FALSE(frame.rgb.empty()) << "not a 240 x 320 picture";
    EXPECT_TRUE(nearColour(frame.at(120, 160), kColours[0]));
  }
}

TEST_F(RenderTest, SoundComesFromTheSourcesOwnStreams) {
  // A silent source stays silent, with edits or without.
  for (bool edited : {false, true}) {
    Options options;
    // A start trim is enough to send the render through the edited composition.
    if (edited) options.trimStart = 0.5;
    const fs::path output = out(edited ? "quiet-trim.mp4" : "quiet.mp4");
    auto rendered = VideoBackgroundRenderer::shared().render(fixture("quiet.mp4"), output, options);
    ASSERT_TRUE(rendered) << rendered.error().description;
    // There must be no sound stream at all, not just a silent one: the sound track is added only
    // when the source has sound.
    EXPECT_FALSE(streamOf(probe(output), "audio")) << edited;
  }
  // Unedited, every sound stream is summed into one; edited, the first only.
  const fs::path whole = out("both.mp4");
  ASSERT_TRUE(VideoBackgroundRenderer::shared().render(fixture("two-sounds.mp4"), whole, Options{}));
  json media = probe(whole);
  // Both source streams must end up in exactly one, and the loudness at the two ends then shows
  // that each was mixed in.
  EXPECT_EQ(std::count_if(media["streams"].begin(), media["streams"].end(),
                          [](const json& s) { return s.value("codec_type", "") == "audio"; }),
            1);
  EXPECT_GT(loudness(whole, 0.2, 0.8), 0.03);
  EXPECT_GT(loudness(whole, 2.2, 2.8), 0.03);

  Options trimmed;
  // The trim equals the source's length and so removes nothing, but having it set makes this an
  // edited render.
  trimmed.trimEnd = 3;
  const fs::path first = out("first.mp4");
  ASSERT_TRUE(VideoBackgroundRenderer::shared().render(fixture("two-sounds.mp4"), first, trimmed));
  EXPECT_GT(loudness(first, 0.2, 0.8), 0.03);
  // The late tone is in the second stream alone. The limit is just above zero because lossy sound
  // is rarely perfectly silent.
  EXPECT_LT(loudness(first, 2.2, 2.8), 0.005);
}

TEST_F(RenderTest, FailuresLeaveAnEarlierOutputAndAFolderAlone) {
  const fs::path output = out("kept-safe.mp4");
  // The same earlier file serves all the failures below and must come through each of them
  // unchanged.
  ASSERT_TRUE(base::writeFileAtomically(output, "earlier"));
  Options overlapping;
  // Each range is valid by itself; they clash only between 1 s and 2 s.
  overlapping.keepRanges = {{0, 2}, {1, 3}};
  struct Case {
    fs::path input;
    Options options;
    int code;
    std::string message;
  } cases[] = {
      {fixture("tone.m4a"), Options{}, 1, "no video track in tone.m4a"},
      {fixture("toned.mp4"), overlapping, 5, "keep_ranges overlap between (0.0, 2.0) and (1.0, 3.0)"},
  };
  for (const auto& c : cases) {
    auto rendered = VideoBackgroundRenderer::shared().render(c.input, output, c.options);
    ASSERT_FALSE(rendered) << c.message;
    // The domain and code are checked beside the text, as callers can tell failures apart by them.
    EXPECT_EQ(rendered.error().domain, "Vexa.Render");
    EXPECT_EQ(rendered.error().code, c.code);
    EXPECT_EQ(rendered.error().description, c.message);
    EXPECT_EQ(readAll(output), "earlier");
  }
  auto missing = VideoBackgroundRenderer::shared().render(out("nothing-here.mp4"), output, Options{});
  ASSERT_FALSE(missing);
  // The error from loading the source is passed on as it is, so its domain is FFmpeg's and not the
  // renderer's.
  EXPECT_EQ(missing.error().domain, "FFmpeg");

  const fs::path folder = out("folder.mp4");
  fs::create_directory(folder);
  // A file inside the folder shows that its contents survive as well as the folder.
  ASSERT_TRUE(base::writeFileAtomically(folder / "inside.txt", "kept"));
  auto refused = VideoBackgroundRenderer::shared().render(fixture("toned.mp4"), folder, Options{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description, "Is a directory");
  EXPECT_EQ(readAll(folder / "inside.txt"), "kept");
  // Nothing is left behind beside it.
  for (const auto& entry : fs::directory_iterator(movies->dir()))
    EXPECT_EQ(entry.path().filename().string().rfind(".folder.mp4", 0), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace vexa
