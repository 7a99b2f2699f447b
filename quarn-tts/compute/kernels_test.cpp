// Every dispatched kernel against a double-precision reference written from
// the kernels' definitions, at odd and even sizes, at every instruction
// level this processor offers, and with one worker and with eight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "compute/cpu_level.h"
#include "quarn-tts/compute/kernel_cases.h"
#include "quarn-tts/compute/kernels_quant.h"
#include "quarn-tts/gguf/gguf_convert.h"

namespace qtts {
namespace {

using Values = std::vector<double>;

// Float to double is exact, so the reference starts from the very inputs the kernel sees.
Values widen(const std::vector<float>& values) { return {values.begin(), values.end()}; }

// The value rows of the quantised matrix, dequantised by the library's row
// reader (its layouts are held to the numpy reference elsewhere).
Values dequantised(GgmlType type, const std::vector<uint8_t>& bytes, uint32_t rows, uint32_t k) {
  std::vector<float> out(size_t{rows} * k);
  for (uint32_t r = 0; r < rows; ++r)
    kernels::dequantRow(type, bytes.data() + r * kernels::quantRowBytes(type, k), out.data() + size_t{r} * k, k);
  return widen(out);
}

Values matvec(const Values& w, const Values& x, uint32_t rows, uint32_t k) {
  Values y(rows);
  // Weights are stored row by row, k to a row, and y starts at zero because the vector constructor
  // clears it.
  for (uint32_t n = 0; n < rows; ++n)
    for (uint32_t i = 0; i < k; ++i) y[n] += w[size_t{n} * k + i] * x[i];
  return y;
}

Values attention(const Values& q, const Values& k, const Values& v, uint32_t qRows, uint32_t positions, uint32_t heads,
                 uint32_t kvHeads, uint32_t hd, double scale, bool causal) {
  Values out(size_t{qRows} * heads * hd);
  for (uint32_t p = 0; p < qRows; ++p)
    for (uint32_t h = 0; h < heads; ++h) {
      // Query heads share key and value heads in equal groups: with 8 heads and 2 shared ones,
      // heads 0–3 use g = 0 and heads 4–7 use g = 1. A causal row p sees positions 0 to p;
      // otherwise it sees them all.
      const uint32_t g = h * kvHeads / heads, count = causal ? p + 1 : positions;
      Values scores(count);
      double max = -INFINITY, total = 0;
      for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t d = 0; d < hd; ++d)
          scores[i] += q[(size_t{p} * heads + h) * hd + d] * k[(size_t{i} * kvHeads + g) * hd + d];
        scores[i] *= scale;
        max = std::max(max, scores[i]);
      }
      // Taking off the largest score first keeps each exponential at 1 or below, so none
      // overflows, and makes the total at least 1. The weights are unchanged, since the common
      // factor cancels in the division.
      for (double& s : scores) total += (s = std::exp(s - max));
      for (uint32_t i = 0; i < count; ++i)
        for (uint32_t d = 0; d < hd; ++d)
          out[(size_t{p} * heads + h) * hd + d] += scores[i] / total * v[(size_t{i} * kvHeads + g) * hd + d];
    }
  return out;
}

void rotate(Values& x, uint32_t rows, uint32_t heads, uint32_t hd, double base, uint32_t first) {
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t h = 0; h < heads; ++h)
      for (uint32_t i = 0; i < hd / 2; ++i) {
        // Element i is paired with i + hd/2, not with its neighbour. With base 10000 and hd = 4,
        // pair 0 turns by the position and pair 1 by a hundredth of it. Row r stands at position
        // first + r.
        double angle = (first + r) * std::pow(base, -2.0 * i / hd);
        double& a = x[(size_t{r} * heads + h) * hd + i];
        double& b = x[(size_t{r} * heads + h) * hd + i + hd / 2];
        // Both old values are kept because the second line needs a as it was before the first line
        // changed it.
        double a0 = a, b0 = b;
        a = a0 * std::cos(angle) - b0 * std::sin(angle);
        b = a0 * std::sin(angle) + b0 * std::cos(angle);
      }
}

Values rmsNorm(const Values& x, const Values& w, size_t rows, uint32_t dim, double eps) {
  Values out(x.size());
  for (size_t r = 0; r < rows; ++r) {
    double squares = 0;
    for (uint32_t i = 0; i < dim; ++i) squares += x[r * dim + i] * x[r * dim + i];
    // eps is added under the root, so with a positive eps a row of zeros gives zeros, not a
    // division by zero. With eps 0 and unit weights, the row (3, 4) has mean square 12.5 and
    // becomes about (0.849, 1.131).
    for (uint32_t i = 0; i < dim; ++i) out[r * dim + i] = x[r * dim + i] / std::sqrt(squares / dim + eps) * w[i];
  }
  return out;
}

// Causal: tap j of output row t reads row t − (K − 1 − j)·D.
Values conv(const Values& in, const Values& w, const Values& bias, uint32_t seq, uint32_t inCh, uint32_t outCh,
            uint32_t ks, uint32_t dil) {
  Values out(size_t{seq} * outCh);
  for (uint32_t t = 0; t < seq; ++t)
    for (uint32_t o = 0; o < outCh; ++o) {
      double sum = bias[o];
      for (uint32_t c = 0; c < inCh; ++c)
        for (uint32_t j = 0; j < ks; ++j) {
          // Signed arithmetic, since early rows reach back before the start. With ks = 3, dil = 2
          // and t = 3, the taps read rows −1, 1 and 3; the first is skipped, which equals padding
          // with zeros.
          int64_t source = int64_t{t} - int64_t{ks - 1 - j} * dil;
          if (source >= 0) sum += w[(size_t{o} * inCh + c) * ks + j] * in[size_t(source) * inCh + c];
        }
      out[size_t{t} * outCh + o] = sum;
    }
  return out;
}

// The full transposed convolution, then its first K − S rows dropped.
Values convTranspose(const Values& in, const Values& w, const Values& bias, uint32_t seq, uint32_t inCh, uint32_t outCh,
                     uint32_t ks, uint32_t stride, uint32_t outLen) {
  // Each input row spreads over ks output rows, placed stride apart. For seq = 4, stride = 2 and
  // ks = 6 the full length is 12, and dropping the first 4 leaves 8, which is seq · stride. seq
  // must be at least 1, or the unsigned subtraction wraps.
  const uint32_t fullLen = (seq - 1) * stride + ks;
  Values full(size_t{fullLen} * outCh);
  // The weight order here is output channel, tap, input channel, while conv has the tap innermost.
  for (uint32_t l = 0; l < seq; ++l)
    for (uint32_t j = 0; j < ks; ++j)
      for (uint32_t o = 0; o < outCh; ++o)
        for (uint32_t c = 0; c < inCh; ++c)
          full[(size_t{l} * stride + j) * outCh + o] += w[(size_t{o} * ks + j) * inCh + c] * in[size_t{l} * inCh + c];
  Values out(size_t{outLen} * outCh);
  for (uint32_t t = 0; t < outLen; ++t)
    for (uint32_t o = 0; o < outCh; ++o) {
      // ks must not be smaller than stride. Output rows beyond the full length receive just the
      // bias.
      const size_t row = t + (ks - stride);
      out[size_t{t} * outCh + o] = (row < fullLen ? full[row * outCh + o] : 0.0) + bias[o];
    }
  return out;
}

double halfAt(const std::vector<uint8_t>& bytes, size_t index) {
  return qttsHalfToFloat(static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8)));
}

// Per buffer of the case: the values the kernel must leave there (inputs
// it does not write are expected unchanged).
std::vector<Values> expected(const KernelCase& c) {
  // One entry per buffer, in slot order, starting as the inputs; each branch below then replaces
  // what its kernel writes.
  std::vector<Values> x;
  for (size_t i = 0; i < c.buffers.size(); ++i) x.push_back(widen(c.floats(i)));
  const std::string_view name = c.kernel->name;
  // Only kernels with more than eight arguments have something in slot 8 to read, so the length is
  // checked first.
  const double scale = c.kernel->arguments.size() > 8 ? double(c.f(8)) : 0;
  if (name == "k1") {
    for (size_t i = 0; i < x[0].size(); ++i) x[0][i] += x[1][i];
  } else if (name == "k4" || name == "k7") {
    // The same attention serves both: k4 has a query row for each position and looks back only, k7
    // has a single query row that sees all positions.
    x[3] = attention(x[0], x[1], x[2], name == "k4" ? c.u(4) : 1, c.u(4), c.u(5), c.u(6), c.u(7), scale, name == "k4");
  } else if (name == "k5") {
    rotate(x[0], c.u(1), c.u(2), c.u(3), c.f(4), c.u(5));
  } else if (name == "k9") {
    // A single row, turned by a position passed in directly, where k5 turns consecutive rows from
    // a starting position.
    rotate(x[0], 1, c.u(2), c.u(3), c.f(4), c.u(1));
  } else if (name == "k8") {
    std::copy(x[0].begin(), x[0].end(), x[1].begin() + size_t{c.u(2)} * c.u(3) * c.u(4));
  } else if (name == "k10") {
    // max_element returns the first of equal maxima, which is the tie rule argmax promises.
    x[1] = {double(std::max_element(x[0].begin(), x[0].end()) - x[0].begin())};
  } else if (name == "k11") {
    uint32_t row;
    // The row number is an integer in a byte buffer, so it is copied out of the raw bytes and not
    // taken from the float view.
    std::memcpy(&row, c.buffers[1].data(), 4);
    x[2].assign(x[0].begin() + size_t{row} * c.u(3), x[0].begin() + size_t{row + 1} * c.u(3));
  } else if (name == "k12" || name == "k13" || name == "k16" || name == "k22") {
    GgmlType type = name == "k12"   ? GgmlType::Q4_0
                    : name == "k13" ? GgmlType::Q8_0
                    : name == "k16" ? GgmlType::Q4_K
                                    : GgmlType::Q6_K;
    x[2] = matvec(dequantised(type, c.buffers[1], c.u(3), c.u(4)), x[0], c.u(3), c.u(4));
  } else if (name == "k14" || name == "k20") {
    GgmlType type = name == "k14" ? GgmlType::Q8_0 : GgmlType::Q4_K;
    // Two matrices of one shape and type are applied to the same input, each with its own output
    // buffer.
    x[3] = matvec(dequantised(type, c.buffers[1], c.u(5), c.u(6)), x[0], c.u(5), c.u(6));
    x[4] = matvec(dequantised(type, c.buffers[2], c.u(5), c.u(6)), x[0], c.u(5), c.u(6));
  } else if (name == "k25") {
    std::copy(x[0].begin(), x[0].end(), x[1].begin() + c.u(2));
  } else if (name == "k27") {
    x[0] = rmsNorm(x[0], x[1], c.u(2), c.u(3), c.f(4));
  } else if (name == "k31" || name == "k52") {
    // The row count is not passed but derived from the size of the input.
    x[2] = rmsNorm(x[0], x[1], x[0].size() / c.u(3), c.u(3), c.f(4));
  } else if (name == "k53") {
    for (size_t i = 0; i < x[0].size(); ++i) x[2][i] = x[0][i] / (1 + std::exp(-x[0][i])) * x[1][i];
  } else if (name == "k54") {
    for (uint32_t i = 0; i < c.u(3); ++i) x[1][i] = halfAt(c.buffers[0], size_t{c.u(2)} * c.u(3) + i);
  } else if (name == "k55") {
    // The whole table of seven rows is widened and one row cut out, so the row number has to be
    // below seven.
    Values table = dequantised(GgmlType::Q8_0, c.buffers[0], 7, c.u(3));
    x[1].assign(table.begin() + size_t{c.u(2)} * c.u(3), table.begin() + size_t{c.u(2) + 1} * c.u(3));
  } else if (name == "k56") {
    for (size_t i = 0; i < x[0].size(); ++i) {
      size_t ch = i % c.u(3);
      // With alpha and beta both 0 and x = 1 this gives 1 + sin²(1) ≈ 1.708. The exponentials are
      // taken per channel, and channels repeat along the buffer.
      x[0][i] += std::pow(std::sin(std::exp(x[1][ch]) * x[0][i]), 2) / (std::exp(x[2][ch]) + 1e-9);
    }
  } else if (name == "k57" || name == "k58" || name == "k68") {
    x[3] = conv(x[0], x[1], x[2], c.u(4), c.u(5), c.u(6), c.u(7), c.u(8));
  } else if (name == "k69") {
    const uint32_t seq = c.u(2), in = c.u(3), ks = c.u(4), dil = c.u(5);
    for (uint32_t t = 0; t < seq; ++t)
      for (uint32_t ch = 0; ch < in; ++ch)
        for (uint32_t j = 0; j < ks; ++j) {
          // Lays out the windows a causal convolution reads, the ks taps of a channel side by
          // side. With ks = 3, dil = 1 and t = 1 the taps are rows −1, 0 and 1, so the first is
          // written as zero.
          int64_t source = int64_t{t} - int64_t{ks - 1 - j} * dil;
          x[1][(size_t{t} * in + ch) * ks + j] = source < 0 ? 0.0 : x[0][size_t(source) * in + ch];
        }
  } else if (name == "k59" || name == "k60") {
    x[3] = convTranspose(x[0], x[1], x[2], c.u(4), c.u(5), c.u(6), c.u(7), c.u(8), c.u(9));
  } else if (name == "k61") {
    const uint32_t seq = c.u(4), ch = c.u(5), ks = c.u(6);
    for (uint32_t t = 0; t < seq; ++t)
      for (uint32_t k = 0; k < ch; ++k) {
        double sum = x[2][k];
        for (uint32_t j = 0; j < ks; ++j)
          if (t + j + 1 >= ks) sum += x[1][size_t{k} * ks + j] * x[0][size_t(t + j + 1 - ks) * ch + k];
        x[3][size_t{t} * ch + k] = sum;
      }
  } else if (name == "k62") {
    const uint32_t dim = c.u(4);
    for (size_t r = 0; r < x[0].size() / dim; ++r) {
      double mean = 0, variance = 0;
      for (uint32_t i = 0; i < dim; ++i) mean += x[0][r * dim + i] / dim;
      // The variance needs the finished mean, hence a second pass, and is divided by dim, not dim
      // − 1. With eps 0, unit weight and no bias, the row (1, 3) has mean 2 and variance 1 and
      // becomes (−1, 1).
      for (uint32_t i = 0; i < dim; ++i) variance += std::pow(x[0][r * dim + i] - mean, 2) / dim;
      for (uint32_t i = 0; i < dim; ++i)
        x[3][r * dim + i] = (x[0][r * dim + i] - mean) / std::sqrt(variance + c.f(5)) * x[1][i] + x[2][i];
    }
  } else if (name == "k63") {
    // Written without the kernel's limit on the tanh argument, so the limit itself is tested: it
    // must not show within the tolerance.
    for (double& v : x[0]) v = 0.5 * v * (1 + std::tanh(std::sqrt(2 / std::numbers::pi) * (v + 0.044715 * v * v * v)));
  } else if (name == "k64") {
    for (double& v : x[0]) v = std::tanh(v);
  } else if (name == "k65") {
    for (size_t i = 0; i < x[0].size(); ++i) x[0][i] *= x[1][i % c.u(2)];
  } else if (name == "k66" || name == "k67") {
    const uint32_t m = c.u(4), k = c.u(5), n = c.u(6);
    for (uint32_t r = 0; r < m; ++r)
      for (uint32_t o = 0; o < n; ++o) {
        double sum = x[2][o];
        // A plain float matrix applied to each of m input rows, with one bias per output.
        for (uint32_t i = 0; i < k; ++i) sum += x[1][size_t{o} * k + i] * x[0][size_t{r} * k + i];
        x[3][size_t{r} * n + o] = sum;
      }
  }
  // A kernel without a branch above is expected to leave its buffers as they were, so one that
  // writes would fail until its definition is added.
  return x;
}

std::vector<vexa::compute::Level> levels() {
  std::vector<vexa::compute::Level> out;
  // Relies on the levels being ordered from weakest to strongest. Scalar also has to stay first in
  // the list, as the test below compares later levels with its result.
  for (auto level : {vexa::compute::Level::scalar, vexa::compute::Level::avx2, vexa::compute::Level::avx512})
    if (level <= vexa::compute::bestLevel()) out.push_back(level);
  return out;
}

class KernelsTest : public ::testing::Test {
 protected:
  // The level is set through a free function and would outlast the test, so it is put back even
  // when an assertion ends the test early.
  void TearDown() override { vexa::compute::setLevel(vexa::compute::bestLevel()); }
};

TEST_F(KernelsTest, EveryKernelMatchesTheDoubleReferenceAtEveryLevel) {
  auto context = ComputeContext::create(3);
  ASSERT_TRUE(context.ok());
  // Holds the catalogue to a known size; a new kernel means changing this number and giving
  // expected a branch for it.
  ASSERT_EQ(kernelCatalogue().size(), 35u);
  for (const KernelEntry& entry : kernelCatalogue())
    for (bool odd : {true, false}) {
      auto c = makeKernelCase(entry.name, odd, 62);
      ASSERT_TRUE(c) << entry.name;
      // Worked out once per case, since the definitions do not depend on the level.
      const std::vector<Values> want = expected(*c);
      std::vector<std::vector<uint8_t>> scalar;
      for (auto level : levels()) {
        vexa::compute::setLevel(level);
        SCOPED_TRACE(std::string(entry.name) + (odd ? " odd " : " even ") + vexa::compute::levelName(level));
        auto got = runKernelCase(**context, *c);
        ASSERT_TRUE(got.ok()) << got.error().text();
        // Each vectorised level against the scalar reference, as `qtts-cli
        // kernels` compares them, and each against the double reference.
        if (level == vexa::compute::Level::scalar)
          scalar = *got;
        else
          EXPECT_LE(largestError(*c, *got, scalar), c->tolerance);
        for (size_t b = 0; b < c->buffers.size(); ++b) {
          const char letter = entry.arguments[b];
          // Quantised weights ('q') and index inputs ('i') are not floats, so comparing them as
          // such would be meaningless.
          if (letter == 'q' || letter == 'i') continue;
          // An index output has to be exactly right; a tolerance would accept a neighbouring
          // element.
          if (letter == 'o') {
            uint32_t index;
            std::memcpy(&index, (*got)[b].data(), 4);
            EXPECT_EQ(index, want[b][0]);
            continue;
          }
          ASSERT_EQ((*got)[b].size(), want[b].size() * 4);
          // A case whose outputs are all zero would hide any fault.
          EXPECT_TRUE(std::any_of(want[b].begin(), want[b].end(), [](double v) { return v != 0; })) << "buffer " << b;
          for (size_t i = 0; i < want[b].size(); ++i) {
            float v;
            std::memcpy(&v, (*got)[b].data() + 4 * i, 4);
            // Relative for large values and absolute near zero, so small outputs are not held to
            // an impossible precision.
            ASSERT_NEAR(v, want[b][i], c->tolerance * (1 + std::fabs(want[b][i]))) << "buffer " << b << " at " << i;
          }
        }
      }
    }
}

// Each output value is computed by one worker in a fixed order, so the
// split over threads never shows in the bits.
TEST_F(KernelsTest, OneWorkerAndEightGiveTheSameBits) {
  auto one = ComputeContext::create(1);
  // Eight workers on the same cases, in contrast to the single one above.
  auto eight = ComputeContext::create(8, 1);
  ASSERT_TRUE(one.ok() && eight.ok());
  for (const KernelEntry& entry : kernelCatalogue()) {
    auto c = makeKernelCase(entry.name, true, 7);
    auto a = runKernelCase(**one, *c);
    auto b = runKernelCase(**eight, *c);
    ASSERT_TRUE(a.ok() && b.ok()) << entry.name;
    // Raw bytes are compared, so even a zero with the other sign counts as a difference. A kernel
    // that added up partial sums per thread would be likely to fail here.
    EXPECT_EQ(*a, *b) << entry.name;
  }
}

}  // namespace
}  // namespace qtts
