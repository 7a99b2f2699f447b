/*
 * Checks the decoder against an outside reference and against itself. Seeded random frames go
 * through a whole-buffer decode, and the reference output is compared within a small tolerance
 * because the two computations round differently. The whole-buffer result then serves as the
 * yardstick for the streamed path, where frames are pushed into a stream state and decoded in
 * windows. The remaining tests fix what is refused, with the exact error text, and what is
 * ignored. The fixture gives each test its own compute context, which the load, decode and stream
 * calls share.
 */
#include "quarn-tts/vocoder/decode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "base/test_paths.h"
#include "quarn-tts/gguf/gguf_test_support.h"
#include "quarn-tts/vocoder/codec_model.h"

namespace qtts {
namespace {

using Frames = std::vector<std::vector<uint32_t>>;

// The range is inclusive, so 2047 is the highest code drawn; the refusal test below shows 2048
// rejected. A fixed seed repeats the same frames from run to run.
Frames randomFrames(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> code(0, 2047);
  Frames frames(count, std::vector<uint32_t>(16));
  for (auto& frame : frames)
    for (uint32_t& c : frame) c = code(random);
  return frames;
}

// The codes go out as raw 32-bit words in host byte order, frame after frame with no header: 16
// codes of 4 bytes make 64 bytes a frame, so five frames make 320.
std::vector<float> referenceSamples(const testing::TempFolder& folder, const std::filesystem::path& codec,
                                    const Frames& frames) {
  std::string codes;
  for (const auto& frame : frames) codes.append(reinterpret_cast<const char*>(frame.data()), 16 * 4);
  return testing::reference(folder, {"decode", codec.string()}, codes);
}

// A size mismatch ends this helper alone, since ASSERT returns from the function it stands in; the
// caller's loop goes on.
void expectClose(const std::vector<float>& got, const std::vector<float>& want, double tolerance = 1e-4) {
  ASSERT_EQ(got.size(), want.size());
  int reported = 0;
  // The comparison is negated rather than written as "greater than" so that a NaN sample counts as
  // a mismatch. The counter moves on mismatches alone, so a wholly wrong buffer prints five lines
  // instead of thousands.
  for (size_t i = 0; i < got.size(); ++i)
    if (!(std::abs(got[i] - want[i]) <= tolerance) && reported++ < 5)
      ADD_FAILURE() << "sample " << i << ": " << got[i] << " vs " << want[i];
}

struct WholeCase {
  size_t frames;
  size_t samples;
  // Float rounding through the overlapping kernels' longer sums reaches
  // 1e-4 at five frames.
  double tolerance = 1e-4;
};

class DecodeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests may dereference context
  // without checking it.
  void SetUp() override {
    auto made = ComputeContext::create(0);
    ASSERT_TRUE(made.ok());
    context = std::move(*made);
  }
  LoadedCodec load(const std::filesystem::path& dir) {
    auto codec = qttsLoadCodecModel(*context, dir);
    EXPECT_TRUE(codec.ok()) << codec.error().text();
    return std::move(*codec);
  }
  VocoderResult<std::vector<float>> decode(const LoadedCodec& codec, const Frames& frames) {
    return qttsDecodeAudio(frames, codec.codebooks, codec.gpu, codec.config, *context);
  }
  void expectReference(const std::filesystem::path& dir, std::initializer_list<WholeCase> cases);
  std::unique_ptr<ComputeContext> context;
};

// A codec whose transposed-convolution kernels equal their strides: 1920
// samples a frame, and windows that continue one another exactly.
std::filesystem::path equalKernels(const testing::TempFolder& folder) {
  auto made = vexa::base::runProcess({"/usr/bin/python3", vexa::testing::testDataDir() + "/make_quarn_model.py",
                                      folder.path().string(), "--codec-kernels-equal-strides"});
  EXPECT_TRUE(made.ok() && made->exitCode == 0);
  return folder.path();
}

// Loads the codec once and runs the cases through it. The reference reads the same codec file from
// dir, so both sides use the same weights.
void DecodeTest::expectReference(const std::filesystem::path& dir, std::initializer_list<WholeCase> cases) {
  LoadedCodec codec = load(dir);
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.frames);
    // The frame count doubles as the seed, so the count shown in a failure's trace is enough to
    // rebuild its input.
    const Frames frames = randomFrames(c.frames, static_cast<uint32_t>(c.frames));
    auto samples = decode(codec, frames);
    ASSERT_TRUE(samples.ok()) << samples.error().text();
    EXPECT_EQ(samples->size(), c.samples);
    testing::TempFolder folder;
    expectClose(*samples, referenceSamples(folder, dir / kCodecFileName, frames), c.tolerance);
  }
}

TEST_F(DecodeTest, KernelsTwiceTheirStridesMatchTheReference) {
  // The samples are 1920 a frame less a fixed 555, however many frames there are: 1920 - 555 =
  // 1365, 3840 - 555 = 3285 and 9600 - 555 = 9045.
  expectReference(testing::modelsDir(), {{1, 1365}, {2, 3285}, {5, 9045, 3e-4}});
}

TEST_F(DecodeTest, KernelsEqualToTheirStridesMatchTheReference) {
  testing::TempFolder folder;
  expectReference(equalKernels(folder), {{1, 1920}, {2, 3840}, {5, 9600}});
}

// Frames pushed one by one and decoded in windows with 16 frames of left
// context (the first 5, then 15 at a time, then the rest) give the
// whole-buffer samples.
TEST_F(DecodeTest, StreamedWindowsGiveTheWholeBuffersSamples) {
  testing::TempFolder folder;
  LoadedCodec codec = load(equalKernels(folder));
  const Frames frames = randomFrames(24, 9);
  auto whole = decode(codec, frames);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  auto state = qttsCreateStreamState(codec.config, *context);
  ASSERT_TRUE(state.ok());
  std::vector<float> streamed;
  uint32_t emitted = 0;
  // Decodes the frames from emitted up to but not including end, appends their samples and moves
  // emitted on, so that successive calls leave neither gap nor overlap.
  auto window = [&](uint32_t end) {
    auto samples = qttsDecodeWindow(*state, emitted, end, 16, codec.gpu, codec.config, *context);
    ASSERT_TRUE(samples.ok()) << samples.error().text();
    EXPECT_EQ(samples->size(), (end - emitted) * kSamplesPerFrame);
    streamed.insert(streamed.end(), samples->begin(), samples->end());
    emitted = end;
  };
  for (const auto& frame : frames) {
    ASSERT_EQ(qttsStreamPushFrame(*state, frame, codec.codebooks, codec.gpu, codec.config, *context), std::nullopt);
    // position counts the frames pushed so far, so windows are cut after the 5th and the 20th
    // frame. The second asks for 16 frames of context when just 5 precede it, which covers a
    // context cut short by the stream's start.
    if (state->position == 5 || state->position == 20) window(state->position);
  }
  // Frames 20 to 23 are left over. Their context reaches back to frame 4, the one window here with
  // its full 16 frames of context.
  window(state->position);
  expectClose(streamed, *whole);

  // A window past its context returns the new frames' samples alone.
  auto late = qttsDecodeWindow(*state, 10, 14, 4, codec.gpu, codec.config, *context);
  // Both windows run over frames 6 to 13: the first as 4 of context and 4 new, the second as 8
  // new. The last 4 x 1920 = 7680 samples must therefore be equal exactly, not just close.
  auto rows = qttsDecodeWindow(*state, 6, 14, 0, codec.gpu, codec.config, *context);
  ASSERT_TRUE(late.ok() && rows.ok());
  ASSERT_EQ(late->size(), 7680u);
  EXPECT_EQ(*late, std::vector<float>(rows->end() - 7680, rows->end()));
}

TEST_F(DecodeTest, AStreamHoldsEightHundredAndSixteenFrames) {
  LoadedCodec codec = load(testing::modelsDir());
  auto state = qttsCreateStreamState(codec.config, *context);
  ASSERT_TRUE(state.ok());
  const auto frame = randomFrames(1, 1)[0];
  for (uint32_t p = 0; p < kStreamFrames; ++p)
    ASSERT_EQ(qttsStreamPushFrame(*state, frame, codec.codebooks, codec.gpu, codec.config, *context), std::nullopt);
  auto refused = qttsStreamPushFrame(*state, frame, codec.codebooks, codec.gpu, codec.config, *context);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text(), "vocoder error: stream full: 816 frames");
  // The refused push must leave the position where it was, not count the frame it turned away.
  EXPECT_EQ(state->position, kStreamFrames);
}

TEST_F(DecodeTest, FramesAndCodesTheDecoderRefuses) {
  LoadedCodec codec = load(testing::modelsDir());
  Frames frames = randomFrames(7, 3);
  auto whole = decode(codec, frames);
  ASSERT_TRUE(whole.ok()) << whole.error().text();

  Frames longer = frames;
  // A seventeenth code is ignored rather than checked: 4000 would be out of range in one of the
  // first 16 places, yet the samples stay identical.
  longer[2].push_back(4000);
  auto seventeen = decode(codec, longer);
  ASSERT_TRUE(seventeen.ok());
  EXPECT_EQ(*seventeen, *whole);

  // The variable is cleared before the assertion, because a failed ASSERT would return early and
  // leave profiling switched on for later tests in this process.
  setenv("VOCODER_PROFILE", "1", 1);
  auto profiled = decode(codec, frames);
  unsetenv("VOCODER_PROFILE");
  ASSERT_TRUE(profiled.ok());
  EXPECT_EQ(*profiled, *whole);

  auto none = decode(codec, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  struct Case {
    size_t frame, code;
    uint32_t value;
    std::string error;
  };
  const Case cases[] = {
      {0, 0, 2048, "vocoder error: codebook-0 index 2048 >= 2048"},
      {6, 5, 5000, "vocoder error: codebook-5 index 5000 >= 2048"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the good frames, so one case's bad codes cannot leak
    // into the next.
    Frames bad = frames;
    bad[c.frame][c.code] = c.value;
    bad[c.frame][15] = 9999;  // a later bad code is not the one reported
    auto refused = decode(codec, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), c.error);
  }
  Frames shorter = frames;
  shorter[1].resize(15);
  auto refused = decode(codec, shorter);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "vocoder error: frame of 15 codes, expected at least 16");
}

}  // namespace
}  // namespace qtts
