/*
 * Turns codec frames into audio samples, either a whole utterance at once or as a stream. Both
 * ways dequantise codes on the host, run a front half (convolution and transformer) to one latent
 * row per frame, and share encodeBack for the steps from latent rows to samples. A stream is
 * created first, then pushed frame by frame in order, which fills the key/value caches and the
 * latent buffer up to `position`; windows can then be decoded from any rows already stored. Steps
 * are encoded through Ops into a pass, and results are read back only after that pass is finished.
 */
#include "quarn-tts/vocoder/decode.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "quarn-tts/tts/dispatch.h"

namespace qtts {
namespace {

constexpr float kEps = 1e-6f;
constexpr float kRopeBase = 1000000.0f;
// Bound on the floats a residual unit may unfold into the columns buffer, 800 MB at four bytes
// each; at or above it the unit convolves without unfolding.
constexpr uint64_t kColumnLimit = 200'000'000;

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The network's operations by the size rules of their kernels.
struct Ops {
  // A reference, so the encoder must outlive this. The number paired with each word continues the
  // count of the buffers: after four buffers the words start at 4, after two at 2.
  Encoder& e;

  using B = const BufferRef&;
  // Chooses the kernel by channel count. Fewer than 32 inputs or outputs take a kernel that works
  // value by value, and `columns` is then ignored. Wider ones go by tiles of 32 × 32 outputs,
  // either through the unfolded columns when the caller passes a buffer, or directly. The tail,
  // with one output channel, takes k58.
  void conv(B in, B w, B bias, B out, uint32_t rows, uint32_t cin, uint32_t cout, uint32_t k, uint32_t d,
            const BufferRef* columns) {
    const Words c{{4, rows}, {5, cin}, {6, cout}, {7, k}, {8, d}};
    if (cin < 32) {
      e.threads("k57", {at(in), at(w), at(bias), at(out)}, c, uint64_t{rows} * cout);
    } else if (cout < 32) {
      e.groups("k58", {at(in), at(w), at(bias), at(out)}, c, uint64_t{rows} * cout, 32);
    } else if (columns) {
      // Unfolds the input so that each row holds the cin·k values its outputs depend on, which
      // makes the convolution a matrix product. `columns` must have room for rows·cin·k floats;
      // its former contents are overwritten.
      e.threads("k69", {at(in), at(*columns)}, {{2, rows}, {3, cin}, {4, k}, {5, d}}, uint64_t{cin} * k * rows);
      tiled(*columns, w, bias, out, rows, cin * k, cout);
    } else {
      e.groups("k68", {at(in), at(w), at(bias), at(out)}, c, ceilDiv(cout, 32) * ceilDiv(rows, 32), 128);
    }
  }
  void tiled(B in, B w, B bias, B out, uint32_t m, uint32_t k, uint32_t n) {
    e.groups("k67", {at(in), at(w), at(bias), at(out)}, {{4, m}, {5, k}, {6, n}}, ceilDiv(n, 32) * ceilDiv(m, 32), 128);
  }
  void perValue(B in, B w, B bias, B out, uint32_t m, uint32_t k, uint32_t n) {
    e.groups("k66", {at(in), at(w), at(bias), at(out)}, {{4, m}, {5, k}, {6, n}}, uint64_t{m} * n, 32);
  }
  // Tiles are used only from 8 inputs, 4 rows and 32 outputs up. An utterance of three frames
  // therefore takes perValue for its input projection, one of four frames takes tiled.
  void linear(B in, B w, B bias, B out, uint32_t m, uint32_t k, uint32_t n) {
    if (k < 8 || m < 4 || n < 32)
      perValue(in, w, bias, out, m, k, n);
    else
      tiled(in, w, bias, out, m, k, n);
  }
  void convTranspose(B in, B w, B bias, B out, uint32_t rows, uint32_t cin, uint32_t cout, uint32_t k, uint32_t s) {
    // The untrimmed result would have s·(rows − 1) + k rows. With k = s this keeps s·rows, so 3
    // rows at stride 2 give 6; with k = 2s it keeps s·(rows − 1), so 4 rows at stride 8 give 24.
    // The arithmetic is unsigned, so k must not exceed s·(rows + 1).
    const uint32_t outRows = s * (rows + 1) - k;
    const Words c{{4, rows}, {5, cin}, {6, cout}, {7, k}, {8, s}, {9, outRows}};
    if (cin < 32)
      e.threads("k59", {at(in), at(w), at(bias), at(out)}, c, uint64_t{cout} * outRows);
    else
      e.groups("k60", {at(in), at(w), at(bias), at(out)}, c, uint64_t{cout} * outRows, 32);
  }
  // Works in place: whatever `x` held before is lost, so a caller that still needs it must copy it
  // first.
  void snake(B x, B alpha, B beta, uint32_t rows, uint32_t channels) {
    e.threads("k56", {at(x), at(alpha), at(beta)}, {{3, channels}}, uint64_t{rows} * channels);
  }
  void scale(B x, B by, uint32_t rows, uint32_t channels) {
    e.threads("k65", {at(x), at(by)}, {{2, channels}}, uint64_t{rows} * channels);
  }
  void add(B into, B from, uint64_t count) {
    e.threads("k1", {at(into), at(from)}, {{2, static_cast<uint32_t>(count)}}, count);
  }
  void rmsNorm(B in, B w, B out, uint32_t rows, uint32_t width) {
    e.groups("k31", {at(in), at(w), at(out)}, Words{{3, width}}.f(4, kEps), rows, upTo(width, 1024));
  }
};

// Sizes of the back half (both stages, stem, blocks, tail) for `frames`.
struct BackPlan {
  uint32_t frames = 0;
  std::array<uint32_t, 5> rows{};  // at the stem, then after each block
  uint64_t columns = 0;             // im2col floats
};

// Works out the sizes before anything is encoded. With rates 8, 5, 4, 3 and kernels of twice the
// rate, one frame gives rows 4, 24, 115, 456 and 1365, and F frames give 1920·F − 555 samples: the
// loss at the block edges is fixed and does not grow with the length. `frames` must be at least 1,
// since with no rows the subtraction below would wrap.
BackPlan planBack(const CodecConfig& c, const GpuCodecWeights& w, uint32_t frames) {
  BackPlan p;
  p.frames = frames;
  p.rows[0] = 4 * frames;
  // The stem unfolds whatever its size, so its need is the least the buffer may have; the residual
  // units can only raise it.
  p.columns = uint64_t{p.rows[0]} * c.latentDim * 7;
  for (size_t n = 0; n < 4; ++n) {
    const auto& b = w.blocks[n];
    p.rows[n + 1] = b.stride * (p.rows[n] + 1) - b.kernel;
    const uint64_t columns = uint64_t{p.rows[n + 1]} * b.outChannels * 7;
    // Must stay the same test as the one in encodeBack. If a unit unfolded there without being
    // counted here, it would write past the end of the buffer.
    if (b.outChannels > 383 && columns < kColumnLimit) p.columns = std::max(p.columns, columns);
  }
  return p;
}

struct BackBuffers {
  struct Stage {
    BufferRef t, dw, norm, wide, narrow;
  };
  struct Block {
    BufferRef y, t, h, r0, r1;
  };
  std::array<Stage, 2> stages;
  BufferRef stem, columns, out;
  std::array<Block, 4> blocks;
};

std::optional<ComputeError> makeBack(ComputeContext& context, const CodecConfig& c, const BackPlan& p,
                                     BackBuffers& b) {
  const size_t C = c.latentDim;
  for (size_t s = 0; s < 2; ++s) {
    const size_t rows = size_t{p.frames} << (s + 1);
    auto& stage = b.stages[s];
    if (auto failed = newFloatBuffers(context, {{&stage.t, rows * C}, {&stage.dw, rows * C}, {&stage.norm, rows * C},
                                                {&stage.wide, rows * 4 * C}, {&stage.narrow, rows * C}}))
      return failed;
  }
  if (auto failed = newFloatBuffers(context, {{&b.stem, size_t{p.rows[0]} * c.channels[0]},
                                              {&b.columns, p.columns}, {&b.out, p.rows[4]}}))
    return failed;
  for (size_t n = 0; n < 4; ++n) {
    const size_t size = size_t{p.rows[n + 1]} * c.channels[n + 1];
    auto& block = b.blocks[n];
    if (auto failed = newFloatBuffers(context, {{&block.y, size}, {&block.t, size}, {&block.h, size},
                                                {&block.r0, size}, {&block.r1, size}}))
      return failed;
  }
  return std::nullopt;
}

// Steps from the latent rows to the samples; `boundary` ends a pass where
// a profiled decode splits them.
template <class Boundary>
void encodeBack(Ops& ops, const CodecConfig& c, const GpuCodecWeights& w, const BackPlan& p, const BackBuffers& b,
                const BufferRef& latent, Boundary&& boundary) {
  const uint32_t C = c.latentDim;
  BufferRef input = latent;
  uint32_t rows = p.frames;
  for (size_t s = 0; s < 2; ++s) {
    const auto& u = w.upsample[s];
    const auto& x = b.stages[s];
    // Kernel 2 at stride 2 gives 2·(rows + 1) − 2 rows, exactly double, which the next line relies
    // on.
    ops.convTranspose(input, u.conv, u.convBias, x.t, rows, C, C, 2, 2);
    rows *= 2;
    ops.e.threads("k61", {at(x.t), at(u.dwconv), at(u.dwconvBias), at(x.dw)}, {{4, rows}, {5, C}, {6, 7}},
                  uint64_t{rows} * C);
    ops.e.groups("k62", {at(x.dw), at(u.norm), at(u.normBias), at(x.norm)}, Words{{4, C}}.f(5, kEps), rows,
                 upTo(C, 1024));
    ops.linear(x.norm, u.pwconv1, u.pwconv1Bias, x.wide, rows, C, 4 * C);
    ops.e.threads("k63", {at(x.wide)}, {{1, rows * 4 * C}}, uint64_t{rows} * 4 * C);
    ops.linear(x.wide, u.pwconv2, u.pwconv2Bias, x.narrow, rows, 4 * C, C);
    ops.scale(x.narrow, u.gamma, rows, C);
    // The stage's skip connection: x.t still holds the upsampled input because the steps between
    // wrote to other buffers. The scaling by gamma comes first so that it touches the branch
    // alone.
    ops.add(x.narrow, x.t, uint64_t{rows} * C);
    input = x.narrow;
  }
  boundary();
  ops.conv(input, w.stem, w.stemBias, b.stem, rows, C, c.channels[0], 7, 1, &b.columns);
  boundary();
  input = b.stem;
  for (size_t n = 0; n < 4; ++n) {
    const auto& block = w.blocks[n];
    const auto& x = b.blocks[n];
    const uint32_t cin = block.inChannels, cout = block.outChannels, out = p.rows[n + 1];
    // Overwrites the stem's or the previous block's result, which nothing reads again after the
    // transposed convolution below.
    ops.snake(input, block.alpha, block.beta, rows, cin);
    // Encoded before `rows` changes, because it takes the number of input rows.
    ops.convTranspose(input, block.convT, block.convTBias, x.y, rows, cin, cout, block.kernel, block.stride);
    rows = out;
    BufferRef from = x.y;
    // The units alternate between two buffers, since each one adds its own input to its result at
    // the end. The second reads r0 and writes r1; the third reads r1 and may then reuse r0.
    const BufferRef* results[] = {&x.r0, &x.r1, &x.r0};
    for (size_t r = 0; r < 3; ++r) {
      const auto& unit = block.units[r];
      const BufferRef& result = *results[r];
      // Copies the unit's input, because Snake works in place and `from` is needed unchanged for
      // the addition that closes the unit.
      ops.e.threads("k25", {at(from), at(x.t)}, {{2, 0}, {3, rows * cout}}, uint64_t{rows} * cout);
      ops.snake(x.t, unit.act1Alpha, unit.act1Beta, rows, cout);
      const bool columns = cout > 383 && uint64_t{rows} * cout * 7 < kColumnLimit;
      ops.conv(x.t, unit.conv1, unit.conv1Bias, x.h, rows, cout, cout, 7, unit.dilation,
               columns ? &b.columns : nullptr);
      ops.snake(x.h, unit.act2Alpha, unit.act2Beta, rows, cout);
      // A kernel of 1 mixes channels within a row and looks at no neighbours, so from 32 channels
      // up it can run as a matrix product.
      if (cout < 32)
        ops.conv(x.h, unit.conv2, unit.conv2Bias, result, rows, cout, cout, 1, 1, nullptr);
      else
        ops.linear(x.h, unit.conv2, unit.conv2Bias, result, rows, cout, cout);
      ops.add(result, from, uint64_t{rows} * cout);
      from = result;
    }
    input = from;
    boundary();
  }
  const uint32_t last = c.channels[4];
  ops.snake(input, w.tailAlpha, w.tailBeta, rows, last);
  ops.conv(input, w.tail, w.tailBias, b.out, rows, last, 1, 7, 1, nullptr);
  ops.e.threads("k64", {at(b.out)}, {{1, rows}}, rows);
}

// Being set is what counts: a value of 0 turns profiling on just as 1 does, as long as it is valid
// UTF-8.
bool profiling() {
  const char* value = std::getenv("VOCODER_PROFILE");
  return value && vexa::base::isValidUtf8(value);
}

}  // namespace

VocoderResult<std::vector<float>> qttsDequantiseFrame(const CodecCodebooks& books, std::span<const uint32_t> frame) {
  if (frame.size() < kCodesPerFrame)
    return VocoderError::vocoder("frame of " + std::to_string(frame.size()) + " codes, expected at least 16");
  const uint32_t size = books.codebookSize, entry = books.entryDim;
  // All sixteen codes are checked before any lookup, because each becomes an offset into its
  // codebook: code 3 starts at float 768 with entries of 256.
  for (size_t k = 0; k < kCodesPerFrame; ++k)
    if (frame[k] >= size)
      return VocoderError::vocoder("codebook-" + std::to_string(k) + " index " + std::to_string(frame[k]) +
                                   " >= " + std::to_string(size));
  std::vector<float> sum(entry, 0.0f);
  // Codebooks 1 to 15 share one output projection, and a projection is linear, so their entries
  // are summed first and projected once. The first codebook has a projection of its own, added at
  // the end.
  for (size_t k = 1; k < kCodesPerFrame; ++k) {
    const float* row = books.rest[k - 1].data() + size_t{frame[k]} * entry;
    for (uint32_t j = 0; j < entry; ++j) sum[j] += row[j];
  }
  const float* first = books.first.data() + size_t{frame[0]} * entry;
  std::vector<float> out(books.outDim);
  for (uint32_t i = 0; i < books.outDim; ++i) {
    const float* a = books.firstOutputProj.data() + size_t{i} * entry;
    const float* b = books.restOutputProj.data() + size_t{i} * entry;
    float v = 0.0f, r = 0.0f;
    for (uint32_t j = 0; j < entry; ++j) {
      v += a[j] * first[j];
      r += b[j] * sum[j];
    }
    out[i] = v + r;
  }
  return out;
}

VocoderResult<std::vector<float>> qttsDecodeAudio(std::span<const std::vector<uint32_t>> frames,
                                                  const CodecCodebooks& books, const GpuCodecWeights& w,
                                                  const CodecConfig& c, ComputeContext& context) {
  // Needed as well as quick: planBack cannot size a decode of zero frames.
  if (frames.empty()) return std::vector<float>{};
  const auto F = static_cast<uint32_t>(frames.size());
  const uint32_t cd = c.codebookDim, C = c.latentDim, H = c.hiddenSize, heads = c.numHeads;
  // Attention works at twice the hidden width. For a hidden size of 512 and 16 heads that is 64
  // values per head, and a score scale of 1/√64 = 0.125.
  const uint32_t headDim = 2 * H / heads;
  std::vector<float> input;
  input.reserve(size_t{F} * cd);
  for (const auto& frame : frames) {
    auto row = qttsDequantiseFrame(books, frame);
    if (!row) return row.error();
    input.insert(input.end(), row->begin(), row->end());
  }
  auto inputBuffer = context.bufferFromSlice(input);
  if (!inputBuffer) return VocoderError(ComputeError::buffer("failed to create Metal buffer from slice"));

  // One set of work buffers serves all layers in turn. `zeros` is passed as the bias of the
  // transformer's projections, and at 2·H floats it is long enough for their widest output.
  BufferRef pre, latent, x, n, o, d, q, k, v, a, g, u, zeros;
  const size_t f = F;
  if (auto failed = newFloatBuffers(context, {{&pre, f * C}, {&latent, f * C}, {&x, f * H}, {&n, f * H},
                                              {&o, f * H}, {&d, f * H}, {&q, f * 2 * H}, {&k, f * 2 * H},
                                              {&v, f * 2 * H}, {&a, f * 2 * H}, {&g, f * 2 * H}, {&u, f * 2 * H},
                                              {&zeros, size_t{2} * H}}))
    return VocoderError(*failed);
  const BackPlan plan = planBack(c, w, F);
  BackBuffers back;
  if (auto failed = makeBack(context, c, plan, back)) return VocoderError(*failed);

  const bool profile = profiling();
  ComputePass pass = context.beginPass();
  Encoder e{pass, std::nullopt};
  Ops ops{e};
  // Without profiling this does nothing and the utterance stays one pass. After a failure the pass
  // is not ended early, and the check before the final finish returns the error.
  auto boundary = [&] {
    if (!profile || e.failure) return;
    pass.finish();
    pass = context.beginPass();
  };
  ops.conv(*inputBuffer, w.preConv, w.preConvBias, pre, F, cd, C, 3, 1, nullptr);
  boundary();
  ops.linear(pre, w.inputProj, w.inputProjBias, x, F, C, H);
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(headDim)));
  for (const auto& L : w.layers) {
    ops.rmsNorm(x, L.attnNorm, n, F, H);
    ops.perValue(n, L.attnQ, zeros, q, F, H, 2 * H);
    // The three projections read the same `n` and write different buffers, so none has to wait for
    // another.
    e.skipBarrier();
    ops.perValue(n, L.attnK, zeros, k, F, H, 2 * H);
    e.skipBarrier();
    ops.perValue(n, L.attnV, zeros, v, F, H, 2 * H);
    // Positions are rotated into queries and keys in place, one thread per pair of values; the
    // values in `v` are left as they are.
    for (const BufferRef* rotated : {&q, &k}) {
      if (rotated == &k) e.skipBarrier();
      e.threads("k5", {at(*rotated)}, Words{{1, F}, {2, heads}, {3, headDim}}.f(4, kRopeBase).u(5, 0),
                uint64_t{F} * heads * headDim / 2);
    }
    e.groups("k4", {at(q), at(k), at(v), at(a)}, Words{{4, F}, {5, heads}, {6, heads}, {7, headDim}}.f(8, scale),
             uint64_t{F} * heads, 32);
    ops.perValue(a, L.attnOutput, zeros, o, F, 2 * H, H);
    ops.scale(o, L.attnScale, F, H);
    ops.add(x, o, f * H);
    ops.rmsNorm(x, L.ffnNorm, n, F, H);
    ops.perValue(n, L.ffnGate, zeros, g, F, H, 2 * H);
    e.skipBarrier();
    ops.perValue(n, L.ffnUp, zeros, u, F, H, 2 * H);
    e.threads("k53", {at(g), at(u), at(g)}, {{3, F * 2 * H}}, f * 2 * H);
    ops.perValue(g, L.ffnDown, zeros, d, F, 2 * H, H);
    ops.scale(d, L.ffnScale, F, H);
    ops.add(x, d, f * H);
  }
  boundary();
  ops.rmsNorm(x, w.norm, n, F, H);
  ops.linear(n, w.outputProj, w.outputProjBias, latent, F, H, C);
  encodeBack(ops, c, w, plan, back, latent, boundary);
  if (e.failure) return VocoderError(ComputeError::buffer(*e.failure));
  pass.finish();
  return readFloats(*back.out);
}

// What one more frame adds, 4·8·5·4·3 = 1920 at the default rates, and not the length of a decode,
// which planBack makes shorter by a fixed amount.
uint64_t qttsSamplesPerFrame(const CodecConfig& c) {
  uint64_t samples = 4;
  for (uint32_t rate : c.upsampleRates) samples *= rate;
  return samples;
}

VocoderResult<CodecStreamState> qttsCreateStreamState(const CodecConfig& c, ComputeContext& context) {
  CodecStreamState s;
  const size_t cd = c.codebookDim, C = c.latentDim, H = c.hiddenSize;
  // Zero rows take the place of the two frames before the first.
  s.history.assign(2 * cd, 0.0f);
  if (auto failed = newFloatBuffers(context, {{&s.window, 3 * cd}, {&s.pre, 3 * C}, {&s.x, H}, {&s.n, H}, {&s.o, H},
                                              {&s.d, H}, {&s.q, 2 * H}, {&s.k, 2 * H}, {&s.v, 2 * H}, {&s.a, 2 * H},
                                              {&s.g, 2 * H}, {&s.u, 2 * H}, {&s.row, C}, {&s.zeros, 2 * H},
                                              {&s.latent, size_t{kStreamFrames} * C}}))
    return VocoderError(*failed);
  // The caches get their full length here, so pushing a frame creates no buffers. The push loops
  // over the weights' layers, whose count must therefore match numLayers.
  s.keyCache.resize(c.numLayers);
  s.valueCache.resize(c.numLayers);
  for (uint32_t l = 0; l < c.numLayers; ++l)
    if (auto failed = newFloatBuffers(context, {{&s.keyCache[l], size_t{kStreamFrames} * 2 * H},
                                                {&s.valueCache[l], size_t{kStreamFrames} * 2 * H}}))
      return VocoderError(*failed);
  return s;
}

std::optional<VocoderError> qttsStreamPushFrame(CodecStreamState& s, std::span<const uint32_t> frame,
                                                const CodecCodebooks& books, const GpuCodecWeights& w,
                                                const CodecConfig& c, ComputeContext& context) {
  // Both refusals, a full stream and a bad frame, come before the state is touched.
  if (s.position >= kStreamFrames)
    return VocoderError::vocoder("stream full: " + std::to_string(kStreamFrames) + " frames");
  auto row = qttsDequantiseFrame(books, frame);
  if (!row) return row.error();
  const uint32_t cd = c.codebookDim, C = c.latentDim, H = c.hiddenSize, heads = c.numHeads;
  const uint32_t headDim = 2 * H / heads, p = s.position;
  float* window = s.window->floats();
  std::copy(s.history.begin(), s.history.end(), window);
  std::copy(row->begin(), row->end(), window + 2 * cd);
  // Moves the history on by one frame: with A, B held and C pushed, the window is A, B, C and the
  // history becomes B, C. The copy runs forward onto earlier elements, which std::copy allows.
  std::copy(s.history.begin() + cd, s.history.end(), s.history.begin());
  std::copy(row->begin(), row->end(), s.history.begin() + cd);

  ComputePass pass = context.beginPass();
  Encoder e{pass, std::nullopt};
  Ops ops{e};
  ops.conv(s.window, w.preConv, w.preConvBias, s.pre, 3, cd, C, 3, 1, nullptr);
  // Only the third output row has its full past inside the window, so the input starts 2·C floats
  // in, at byte 8192 for a latent width of 1024. The first two rows are dropped.
  e.groups("k66", {at(s.pre, size_t{2} * C * 4), at(w.inputProj), at(w.inputProjBias), at(s.x)},
           {{4, 1}, {5, C}, {6, H}}, H, 32);
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(headDim)));
  const Words norm = Words{{3, H}}.f(4, kEps);
  for (size_t l = 0; l < w.layers.size(); ++l) {
    const auto& L = w.layers[l];
    e.groups("k52", {at(s.x), at(L.attnNorm), at(s.n)}, norm, 1, upTo(H, 1024));
    ops.perValue(s.n, L.attnQ, s.zeros, s.q, 1, H, 2 * H);
    e.skipBarrier();
    ops.perValue(s.n, L.attnK, s.zeros, s.k, 1, H, 2 * H);
    e.skipBarrier();
    ops.perValue(s.n, L.attnV, s.zeros, s.v, 1, H, 2 * H);
    e.threads("k9", {at(s.q)}, Words{{1, p}, {2, heads}, {3, headDim}}.f(4, kRopeBase), uint64_t{heads} * headDim / 2);
    e.skipBarrier();
    e.threads("k9", {at(s.k)}, Words{{1, p}, {2, heads}, {3, headDim}}.f(4, kRopeBase), uint64_t{heads} * headDim / 2);
    // Stores the rotated key and the value as row `p` of this layer's caches. This has to come
    // before the attention, which reads p + 1 rows and so includes the frame itself.
    e.threads("k8", {at(s.k), at(s.keyCache[l])}, {{2, p}, {3, heads}, {4, headDim}}, 2 * H);
    e.skipBarrier();
    e.threads("k8", {at(s.v), at(s.valueCache[l])}, {{2, p}, {3, heads}, {4, headDim}}, 2 * H);
    e.groups("k7", {at(s.q), at(s.keyCache[l]), at(s.valueCache[l]), at(s.a)},
             Words{{4, p + 1}, {5, heads}, {6, heads}, {7, headDim}}.f(8, scale), heads, 128);
    ops.perValue(s.a, L.attnOutput, s.zeros, s.o, 1, 2 * H, H);
    ops.scale(s.o, L.attnScale, 1, H);
    ops.add(s.x, s.o, H);
    e.groups("k52", {at(s.x), at(L.ffnNorm), at(s.n)}, norm, 1, upTo(H, 1024));
    ops.perValue(s.n, L.ffnGate, s.zeros, s.g, 1, H, 2 * H);
    e.skipBarrier();
    ops.perValue(s.n, L.ffnUp, s.zeros, s.u, 1, H, 2 * H);
    e.threads("k53", {at(s.g), at(s.u), at(s.g)}, {{3, 2 * H}}, 2 * H);
    ops.perValue(s.g, L.ffnDown, s.zeros, s.d, 1, 2 * H, H);
    ops.scale(s.d, L.ffnScale, 1, H);
    ops.add(s.x, s.d, H);
  }
  e.groups("k52", {at(s.x), at(w.norm), at(s.n)}, norm, 1, upTo(H, 1024));
  e.groups("k66", {at(s.n), at(w.outputProj), at(w.outputProjBias), at(s.row)}, {{4, 1}, {5, H}, {6, C}}, C, 32);
  // Appends the latent row at float p·C, so frame 5 starts at 5120 for a width of 1024.
  e.threads("k25", {at(s.row), at(s.latent)}, {{2, p * C}, {3, C}}, C);
  if (e.failure) return VocoderError(ComputeError::buffer(*e.failure));
  pass.finish();
  // Raised only once the pass is finished, so qttsDecodeWindow, which checks against it, does not
  // accept a frame whose row is still being computed.
  ++s.position;
  return std::nullopt;
}

VocoderResult<std::vector<float>> qttsDecodeWindow(const CodecStreamState& s, uint32_t emitted, uint32_t end,
                                                   uint32_t leftContext, const GpuCodecWeights& w,
                                                   const CodecConfig& c, ComputeContext& context) {
  if (end > s.position || emitted > end)
    return VocoderError::vocoder("window " + std::to_string(emitted) + " … " + std::to_string(end) + " past the " +
                                 std::to_string(s.position) + " frames pushed");
  // Compared first because the subtraction is unsigned: with a context of 4, emitted 10 starts at
  // 6 and emitted 2 starts at 0.
  const uint32_t start = emitted < leftContext ? 0 : emitted - leftContext;
  if (start == end) return std::vector<float>{};
  const size_t C = c.latentDim;
  const std::vector<float> latent = readFloats(*s.latent);
  auto rows = context.bufferFromSlice(std::span(latent).subspan(start * C, (end - start) * C));
  if (!rows) return VocoderError(ComputeError::buffer("failed to create Metal buffer from slice"));
  const BackPlan plan = planBack(c, w, end - start);
  BackBuffers back;
  if (auto failed = makeBack(context, c, plan, back)) return VocoderError(*failed);
  ComputePass pass = context.beginPass();
  Encoder e{pass, std::nullopt};
  Ops ops{e};
  encodeBack(ops, c, w, plan, back, *rows, [] {});
  if (e.failure) return VocoderError(ComputeError::buffer(*e.failure));
  pass.finish();
  std::vector<float> samples = readFloats(*back.out);
  // A window without context comes back whole, including the first of a stream, with its fixed
  // shortfall. Otherwise samples are counted from the end, so the shortfall lands in the context:
  // frames 10 and 11 decoded from 6 give 6·1920 − 555 = 10965 samples, of which the last 3840 are
  // kept.
  if (start == emitted) return samples;
  const uint64_t keep = uint64_t{end - emitted} * qttsSamplesPerFrame(c);
  if (keep >= samples.size()) return samples;
  return std::vector<float>(samples.end() - static_cast<ptrdiff_t>(keep), samples.end());
}

}  // namespace qtts
