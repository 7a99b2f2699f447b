/*
 * Exercises the context and its passes, first the rules for recording, refusing, ordering and
 * running dispatches, then the numeric results of single kernels. The tests share one pattern:
 * fill buffers, begin a pass, dispatch, call finish, and only then read the output. Expected
 * values are worked out by hand, taken from a separate run of the same kernel case, or taken from
 * the same kernel over a longer input. Exact comparison is used throughout, so a change that
 * alters rounding in a kernel can fail here.
 */
#include "quarn-tts/compute/compute_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

#include "base/mapped_file.h"
#include "quarn-tts/compute/kernel_cases.h"
#include "quarn-tts/gguf/gguf_test_support.h"

namespace qtts {
namespace {

// Keeps the address of the value, not a copy, so the variable must live until the dispatch call
// has read it.
KernelConstant u32(uint32_t index, const uint32_t& value) { return {index, &value, 4}; }
KernelConstant f32(uint32_t index, const float& value) { return {index, &value, 4}; }

class ComputeContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ComputeContext::create(4);
    ASSERT_TRUE(made.ok());
    context = std::move(*made);
  }
  BufferRef floats(std::vector<float> values) { return *context->bufferFromSlice(values); }

  std::unique_ptr<ComputeContext> context;
};

TEST_F(ComputeContextTest, AKernelOutsideTheCatalogueIsNotFoundAndEncodesNothing) {
  // Lookup is by exact name: another letter case or a trailing space misses.
  for (std::string_view name : {"k2", "k0", "k70", "", "K1", "k1 "}) {
    auto looked = context->pipeline(name);
    ASSERT_FALSE(looked.ok());
    EXPECT_EQ(looked.error().kind, ComputeError::Kind::FunctionNotFound);
  }
  auto data = floats({1, 2, 3});
  ComputePass pass = context->beginPass();
  const uint32_t n = 3;
  // The refused dispatch leaves no record, so barriers() is empty and finish has nothing to run.
  auto failed = pass.dispatchThreads("k2", {&data, 1}, {{u32(1, n)}}, {3}, {3});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text(), "function not found: k2");
  EXPECT_TRUE(pass.barriers().empty());
  pass.finish();
  EXPECT_EQ(readFloats(*data), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(context->pipeline("k67").ok());
}

// The first dispatch never has a barrier; every later one has, unless the
// one call before it skipped it.
TEST_F(ComputeContextTest, BarriersStandBetweenDispatchesUnlessSkipped) {
  auto a = floats({1, 1}), b = floats({2, 2});
  const uint32_t n = 2;
  BufferRef ab[] = {a, b};
  KernelConstant len[] = {u32(2, n)};
  ComputePass pass = context->beginPass();
  // The returned optional carries an error, so false means the dispatch was recorded.
  ASSERT_FALSE(pass.dispatchThreads("k1", ab, len, {2}, {2}));
  ASSERT_FALSE(pass.dispatchThreads("k1", ab, len, {2}, {2}));
  pass.skipNextBarrier();
  ASSERT_FALSE(pass.dispatchThreads("k1", ab, len, {2}, {2}));
  ASSERT_FALSE(pass.dispatchThreads("k1", ab, len, {2}, {2}));
  // Read before finish, which clears the records this list is built from.
  EXPECT_EQ(pass.barriers(), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(readFloats(*a), (std::vector<float>{1, 1})) << "nothing runs before finish";
  pass.finish();
  EXPECT_EQ(pass.dispatchCount(), -1);
  // 1 + 4 · 2 = 9: each of the four dispatches has taken effect exactly once, including the one
  // recorded after a skipped barrier.
  EXPECT_EQ(readFloats(*a), (std::vector<float>{9, 9}));
  EXPECT_TRUE(pass.dispatchThreads("k1", ab, len, {2}, {2})) << "a finished pass takes no more work";
}

TEST_F(ComputeContextTest, APassDroppedWithoutFinishRunsNothing) {
  auto a = floats({1}), b = floats({5});
  const uint32_t n = 1;
  BufferRef ab[] = {a, b};
  {
    // The inner scope destroys the pass while its dispatch is still only recorded.
    ComputePass pass = context->beginPass();
    ASSERT_FALSE(pass.dispatchThreads("k1", ab, {{u32(2, n)}}, {1}, {1}));
  }
  EXPECT_EQ(readFloats(*a), std::vector<float>{1});
}

// Independent dispatches without a barrier run as one piece of work and
// give what they give one after the other.
TEST_F(ComputeContextTest, DispatchesWithoutABarrierBetweenThemRunTogether) {
  auto c = makeKernelCase("k13", true, 3);
  auto separate = runKernelCase(*context, *c);
  ASSERT_TRUE(separate.ok());
  // The second buffer is copied as raw bytes, since the case stores it that way and it need not
  // hold floats.
  std::vector<BufferRef> x = {floats(c->floats(0)), *context->newBuffer(c->buffers[1].size())};
  std::memcpy(x[1]->mutableContents(), c->buffers[1].data(), c->buffers[1].size());
  BufferRef y1 = *context->newBuffer(c->buffers[2].size()), y2 = *context->newBuffer(c->buffers[2].size());
  KernelConstant nk[] = {u32(3, c->words[3]), u32(4, c->words[4])};
  ComputePass pass = context->beginPass();
  BufferRef first[] = {x[0], x[1], y1}, second[] = {x[0], x[1], y2};
  ASSERT_FALSE(pass.dispatchThreadgroups("k13", first, nk, {c->words[3]}, {32}));
  // Skipping is allowed because both dispatches only read x and write to different outputs. If
  // they shared y1, the result could depend on thread timing.
  pass.skipNextBarrier();
  ASSERT_FALSE(pass.dispatchThreadgroups("k13", second, nk, {c->words[3]}, {32}));
  pass.finish();
  const auto& want = (*separate)[2];
  // Compared byte for byte: joining the two dispatches into one range must not change even the
  // last bit.
  EXPECT_EQ(0, std::memcmp(y1->contents(), want.data(), want.size()));
  EXPECT_EQ(0, std::memcmp(y2->contents(), want.data(), want.size()));
}

TEST_F(ComputeContextTest, ArgumentsAKernelCannotRunAreRefused) {
  auto small = floats({1, 2}), big = floats(std::vector<float>(8, 1.0f));
  const uint32_t n = 8, two = 2;
  // The view covers the same memory as `big` and holds it as owner, yet it counts as read-only
  // because a view owns no bytes itself.
  auto view = *context->bufferFromBytes(big->contents(), big->length(), big);
  struct Case {
    const char* what;
    std::vector<BufferBinding> buffers;
    std::vector<KernelConstant> constants;
    std::string text;
  };
  // `big` holds 8 floats, 32 bytes, so offset 36 lies past its end, and a length of 8 asks for 32
  // bytes where `small` has 8. The unaligned case uses length 2, so that its 8 bytes at offset 2
  // would fit and alignment is the sole fault. The constant at index 1 also leaves index 2 unset,
  // but the index is checked first and decides the message.
  const Case cases[] = {
      {"a source shorter than len",
       {{big}, {small}},
       {u32(2, n)},
       "command buffer error: k1: buffer 1 holds 8 bytes, needs 32"},
      {"an offset past the end",
       {{big, 36}, {big}},
       {u32(2, two)},
       "command buffer error: k1: buffer 0 is bound past its end"},
      {"a read-only destination", {{view}, {big}}, {u32(2, n)}, "command buffer error: k1: buffer 0 is read-only"},
      {"a missing constant", {{big}, {big}}, {}, "command buffer error: k1: constant 2 is missing"},
      {"a constant at a buffer's index",
       {{big}, {big}},
       {u32(1, n)},
       "command buffer error: k1: no constant at index 1"},
      {"one buffer too few", {{big}}, {u32(2, n)}, "command buffer error: k1: takes 2 buffers, got 1"},
      {"an unaligned float binding",
       {{big, 2}, {big}},
       {u32(2, two)},
       "command buffer error: k1: buffer 0 is not 4-byte aligned"},
  };
  for (const Case& c : cases) {
    // A new pass per case, so an empty barrier list shows that this very dispatch recorded
    // nothing.
    ComputePass pass = context->beginPass();
    auto failed = pass.dispatchThreadsAt("k1", c.buffers, c.constants, {8}, {8});
    ASSERT_TRUE(failed) << c.what;
    EXPECT_EQ(failed->text(), c.text) << c.what;
    EXPECT_TRUE(pass.barriers().empty()) << c.what;
  }
  // Huge extents saturate instead of wrapping to something small.
  const uint32_t rows = 0xFFFFFFFF, k = 0xFFFFFFE0;
  // rows · k is just under 2^64, so one more factor of 2 no longer fits in 64 bits, while the
  // buffers hold only 32 bytes each.
  BufferRef three[] = {big, big, big};
  ComputePass pass = context->beginPass();
  EXPECT_TRUE(pass.dispatchThreadgroups("k13", three, {{u32(3, rows), u32(4, k)}}, {1}, {32}));
}

TEST_F(ComputeContextTest, NewBuffersAreZeroAndReadAsWholeFloats) {
  auto buffer = context->newBuffer(10);
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ((*buffer)->length(), 10u);
  // 10 bytes hold two whole floats; the last 2 bytes are left out. length() still reports the 10
  // requested, not the size rounded up for alignment.
  EXPECT_EQ(readFloats(**buffer), (std::vector<float>{0, 0}));
  // The vector is a temporary that is gone after this statement, so the next line reads the
  // buffer's own copy.
  auto copy = context->bufferFromSlice(std::vector<float>{1.5f, -2});
  EXPECT_EQ(readFloats(**copy), (std::vector<float>{1.5f, -2}));
}

// Weights stay where the mapping put them: the view's bytes are the file's,
// and a product over the view at the tensor's offset reads them there.
TEST_F(ComputeContextTest, AViewOverAMappedFileReadsTheWeightsInPlace) {
  auto c = makeKernelCase("k13", true, 5);
  ASSERT_TRUE(c);
  // The filler moves the weights away from the start of the file. A kernel that ignored the
  // binding's offset would read these bytes as weights and miss the expected product.
  const std::string header(96, 'h');
  std::string bytes = header + std::string(c->buffers[1].begin(), c->buffers[1].end());
  testing::TempFolder folder;
  auto file = vexa::base::MappedFile::open(folder.write("weights.bin", bytes));
  ASSERT_TRUE(file.ok());
  // Shared ownership lets the view hold the mapping, so its pages stay valid as long as a buffer
  // refers to them.
  std::shared_ptr<const vexa::base::MappedFile> mapping = std::move(*file);
  auto view = context->bufferFromBytes(mapping->data(), mapping->size(), mapping);
  ASSERT_TRUE(view.ok());
  // Equal addresses prove that nothing was copied.
  EXPECT_EQ((*view)->contents(), reinterpret_cast<const uint8_t*>(mapping->data()));
  EXPECT_FALSE((*view)->writable());

  auto x = floats(c->floats(0));
  auto y = *context->newBuffer(c->buffers[2].size());
  BufferBinding bindings[] = {{x}, {*view, header.size()}, {y}};
  ComputePass pass = context->beginPass();
  ASSERT_FALSE(
      pass.dispatchThreadgroupsAt("k13", bindings, {{u32(3, c->words[3]), u32(4, c->words[4])}}, {c->words[3]}, {32}));
  pass.finish();
  // The same case run from ordinary buffers gives the expected bytes.
  auto want = runKernelCase(*context, *c);
  ASSERT_TRUE(want.ok());
  EXPECT_EQ(0, std::memcmp(y->contents(), (*want)[2].data(), (*want)[2].size()));
}

// The catalogue's own cases.
TEST_F(ComputeContextTest, CopyAtAnOffsetWritesOnlyThatRow) {
  // The offset counts floats, not rows or bytes: 3 · 5 = 15 selects row 3 of 6.
  const uint32_t dim = 5, offset = 3 * dim;
  std::vector<float> rows(6 * dim);
  // The rows hold 100 to 129, all different and none equal to a source value, so a write that
  // strays into another row shows up.
  std::iota(rows.begin(), rows.end(), 100.0f);
  auto src = floats({1, 2, 3, 4, 5}), dst = floats(rows);
  BufferRef buffers[] = {src, dst};
  ComputePass pass = context->beginPass();
  ASSERT_FALSE(pass.dispatchThreads("k25", buffers, {{u32(2, offset), u32(3, dim)}}, {dim}, {dim}));
  pass.finish();
  std::copy_n(std::vector<float>{1, 2, 3, 4, 5}.begin(), dim, rows.begin() + offset);
  EXPECT_EQ(readFloats(*dst), rows);
}

TEST_F(ComputeContextTest, TransposedConvolutionGivesStrideTimesRowsPlusOneLessKernel) {
  struct Case {
    uint32_t kernel, stride, rows;
  };
  for (auto [kernel, stride, rows] : {Case{2, 2, 10}, Case{16, 8, 32}}) {
    // Stride 2 and kernel 2 give 2 · 6 − 2 = 10 rows; stride 8 and kernel 16 give 8 · 6 − 16 = 32.
    const uint32_t seq = 5, in = 3, out = 2, outLen = stride * (seq + 1) - kernel;
    ASSERT_EQ(outLen, rows);
    auto input = floats(std::vector<float>(seq * in, 1.0f));
    auto weight = floats(std::vector<float>(out * kernel * in, 1.0f));
    // Different biases per output channel reveal swapped channels.
    auto bias = floats({0.5f, -0.5f});
    auto output = *context->newBuffer(size_t{rows} * out * 4);
    BufferRef buffers[] = {input, weight, bias, output};
    const uint32_t values[] = {seq, in, out, kernel, stride, outLen};
    std::vector<KernelConstant> constants;
    // The four buffers take indices 0 to 3, so the constants start at 4 and must follow the order
    // of `values`.
    for (uint32_t i = 0; i < 6; ++i) constants.push_back(u32(4 + i, values[i]));
    ComputePass pass = context->beginPass();
    ASSERT_FALSE(pass.dispatchThreads("k59", buffers, constants, {rows * out}, {64}));
    pass.finish();
    // All-ones: each output row sums in·(taps reaching it); a stride that
    // divides the kernel gives every row kernel / stride taps.
    auto got = readFloats(*output);
    ASSERT_EQ(got.size(), size_t{rows} * out);
    for (uint32_t t = 0; t < rows; ++t) {
      // The first case expects 3 · 1 + 0.5 = 3.5 and 2.5 in the two channels, the second 3 · 2 +
      // 0.5 = 6.5 and 5.5.
      EXPECT_EQ(got[t * out], in * (kernel / stride) + 0.5f) << t;
      EXPECT_EQ(got[t * out + 1], in * (kernel / stride) - 0.5f) << t;
    }
  }
}

TEST_F(ComputeContextTest, RotaryEmbeddingAtPositionZeroIsTheIdentity) {
  // One position of 2 heads with 4 values each. At position 0 every rotation angle is 0, with
  // cosine 1 and sine 0, so the row must come back exactly, whatever the base.
  const std::vector<float> row = {0.5f, -1, 2, 3.25f, 7, -8, 9, 10};
  auto data = floats(row);
  const uint32_t seq = 1, heads = 2, hd = 4, pos = 0;
  const float base = 1e6f;
  ComputePass pass = context->beginPass();
  ASSERT_FALSE(pass.dispatchThreads("k5", {&data, 1},
                                    {{u32(1, seq), u32(2, heads), u32(3, hd), f32(4, base), u32(5, pos)}}, {4}, {4}));
  pass.finish();
  EXPECT_EQ(readFloats(*data), row);
}

TEST_F(ComputeContextTest, AttentionOverOnePositionReturnsTheValueRows) {
  const uint32_t seq = 1, heads = 4, kvHeads = 2, hd = 3;
  const float scale = 0.5f;
  // With a single position the softmax has one score and its weight is 1, so the queries, keys and
  // scale cannot influence the output. What remains visible is which value row each query head
  // picks.
  auto q = floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  auto k = floats({-1, 0, 1, 2, 3, 4});
  auto v = floats({0.25f, 0.5f, 0.75f, -1, -2, -3});
  auto out = *context->newBuffer(12 * 4);
  BufferRef buffers[] = {q, k, v, out};
  ComputePass pass = context->beginPass();
  ASSERT_FALSE(pass.dispatchThreadgroups(
      "k4", buffers, {{u32(4, seq), u32(5, heads), u32(6, kvHeads), u32(7, hd), f32(8, scale)}}, {4}, {32}));
  pass.finish();
  // Query heads 0 and 1 share key/value head 0, heads 2 and 3 head 1.
  EXPECT_EQ(readFloats(*out), (std::vector<float>{0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f, -1, -2, -3, -1, -2, -3}));
}

// Length-preserving convolutions see only the past: a window cut out of
// the sequence, with at least (kernel − 1) · dilation rows of left context
// and nothing after it, gives the whole sequence's rows bit for bit, which
// is what lets streaming and whole-buffer decoding agree.
TEST_F(ComputeContextTest, ConvolutionsSeeOnlyThePast) {
  struct Case {
    const char* kernel;
    uint32_t in, out, taps, dilation;
  };
  const uint32_t seq = 40, first = 10, window = 20;
  // A fixed seed makes every run use the same numbers, so a mismatch can be reproduced.
  std::mt19937 rng(8);
  std::normal_distribution<float> normal;
  auto random = [&](size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = normal(rng);
    return v;
  };
  for (auto [kernel, in, out, taps, dilation] :
       {Case{"k57", 5, 7, 3, 2}, Case{"k58", 33, 9, 7, 1}, Case{"k68", 40, 36, 7, 3}, Case{"k61", 6, 6, 7, 1}}) {
    SCOPED_TRACE(kernel);
    const bool depthwise = std::string_view(kernel) == "k61";
    auto input = random(size_t{seq} * in);
    // The depthwise kernel has one filter per channel, out · taps weights, while the others also
    // have one set per input channel.
    auto weight = floats(random(size_t{out} * (depthwise ? 1 : in) * taps)), bias = floats(random(out));
    // Runs the kernel on rows start to start + length only, as if the rest of the sequence did not
    // exist.
    auto run = [&](uint32_t start, uint32_t length) {
      auto rows =
          floats(std::vector<float>(input.begin() + size_t{start} * in, input.begin() + size_t{start + length} * in));
      auto result = *context->newBuffer(size_t{length} * out * 4);
      BufferRef buffers[] = {rows, weight, bias, result};
      std::vector<KernelConstant> constants = {u32(4, length), u32(5, in)};
      // The depthwise kernel takes just length, channels and taps; the others add the output
      // channels and the dilation, which moves taps to index 7.
      if (depthwise) {
        constants.push_back(u32(6, taps));
      } else {
        constants.insert(constants.end(), {u32(6, out), u32(7, taps), u32(8, dilation)});
      }
      ComputePass pass = context->beginPass();
      // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
      // this lambda returns the rows.
      EXPECT_FALSE(pass.dispatchThreads(kernel, buffers, constants, {length * out}, {256}));
      pass.finish();
      return readFloats(*result);
    };
    // The cut covers rows 10 to 29, so a kernel that looked ahead would miss rows 30 and later and
    // differ near the end of the window.
    const auto whole = run(0, seq), cut = run(first, window);
    // Earlier rows of the cut lack left context and may differ, so they are not compared. Taps 7
    // and dilation 3 reach back 18 rows, which leaves rows 18 and 19 of the window.
    const uint32_t reach = (taps - 1) * dilation;
    // Without this, a case with a longer reach would compare nothing and still pass.
    ASSERT_LT(reach, window);
    for (uint32_t t = reach; t < window; ++t)
      for (uint32_t o = 0; o < out; ++o)
        ASSERT_EQ(cut[size_t{t} * out + o], whole[size_t{first + t} * out + o]) << t << " " << o;
  }
}

// The host cannot see how ties are broken; the first largest wins, and a
// NaN never does.
TEST_F(ComputeContextTest, ArgmaxTakesTheFirstLargestValue) {
  struct Case {
    std::vector<float> logits;
    uint32_t index;
  };
  // In the third case the first of the two sevens wins and the NaN in front is passed over; with
  // nothing but NaN the index falls back to 0.
  const Case cases[] = {
      {{1, 5, 5, 2}, 1}, {{-3, -1, -1}, 1}, {{NAN, 2, 7, 7, NAN}, 2}, {{NAN, NAN}, 0}, {{4}, 0},
  };
  for (const Case& c : cases) {
    auto logits = floats(c.logits);
    auto token = *context->newBuffer(4);
    BufferRef buffers[] = {logits, token};
    const auto n = static_cast<uint32_t>(c.logits.size());
    ComputePass pass = context->beginPass();
    // The grid of 1 counts groups here, so this is a single group of 256 threads, however few
    // logits there are.
    ASSERT_FALSE(pass.dispatchThreadgroups("k10", buffers, {{u32(2, n)}}, {1}, {256}));
    pass.finish();
    uint32_t index;
    // The token buffer holds an integer index, so its bytes are copied out instead of being read
    // through readFloats.
    std::memcpy(&index, token->contents(), 4);
    EXPECT_EQ(index, c.index) << c.logits.size();
  }
}

}  // namespace
}  // namespace qtts
