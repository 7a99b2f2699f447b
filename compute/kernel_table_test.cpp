// Every kernel against its scalar reference, at every level this processor
// has, at odd sizes (remainders everywhere) and even ones: one row per
// operation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "compute/cpu_level.h"
#include "compute/kernels.h"
#include "compute/ranking_dot.h"
#include "compute/worker_pool.h"

namespace vexa::compute {
namespace {

std::vector<float> randomFloats(size_t count, std::mt19937& rng) {
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> out(count);
  for (float& v : out) v = dist(rng);
  return out;
}

// Keeps the upper 16 bits of each float, rounding to nearest with ties to even. The tie 0x3f808000
// has an even upper half, and adding 0x7fff does not carry: 0x3f80. The tie 0x3f818000 is odd,
// gets one more, and carries to 0x3f82.
std::vector<uint16_t> toBf16(const std::vector<float>& values) {
  std::vector<uint16_t> out;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    out.push_back(static_cast<uint16_t>((bits + 0x7fff + ((bits >> 16) & 1)) >> 16));
  }
  return out;
}

// |got − want| ≤ tolerance, times (1 + |want|) when relative.
struct Bound {
  // With a relative tolerance of 1e-6 and a wanted value of 3, a difference of 4e-6 is still
  // accepted.
  float tolerance;
  bool relative = true;
};

void expectClose(const std::vector<float>& got, const std::vector<float>& want, Bound bound,
                 const std::string& what) {
  // The sizes are compared first because the loop indexes both vectors by the length of got.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], bound.tolerance * (bound.relative ? 1.0f + std::fabs(want[i]) : 1.0f))
        << what << " at " << i;
}

// Shapes that leave remainders everywhere: tokens not a multiple of four,
// rows not a multiple of three or four, inputs not a multiple of eight.
struct MatmulShape {
  int n, rows, cols;
};
// The last shape has 13 = 3·4 + 1 tokens and 257 = 32·8 + 1 = 16·16 + 1 inputs, so at both widths
// it runs the grouped loops as well as their leftovers.
const MatmulShape kOddMatmuls[] = {{1, 1, 1}, {3, 5, 13}, {7, 33, 41}, {13, 130, 257}};
const MatmulShape kEvenMatmuls[] = {{4, 6, 16}, {1, 768, 768}, {64, 96, 768}};

template <DType D>
void checkMatmul(bool odd, std::mt19937& rng) {
  Workers workers(4);
  for (auto [n, rows, cols] : odd ? std::span<const MatmulShape>(kOddMatmuls) : std::span<const MatmulShape>(kEvenMatmuls)) {
    auto x = randomFloats(static_cast<size_t>(n) * cols, rng);
    auto weights = randomFloats(static_cast<size_t>(rows) * cols, rng);
    // The bf16 product is compared with a reference that reads the same rounded halves, so the
    // loss of precision in the weights does not count as an error.
    auto halves = toBf16(weights);
    // The matrix only points at the weights, so both vectors must outlive it.
    Matrix w{D, D == DType::f32 ? static_cast<const void*>(weights.data()) : halves.data(), rows, cols};
    // NaN is close to nothing, so an output the kernel forgot to write fails the comparison.
    std::vector<float> want(static_cast<size_t>(n) * rows), got(want.size(), NAN);
    matmulReference(x.data(), n, w, want.data());
    matmul(x.data(), n, w, got.data(), workers);
    // Summation order differs; rounding grows with the length of the sums.
    expectClose(got, want, {1e-5f * std::sqrt(static_cast<float>(cols))},
                std::to_string(n) + "x" + std::to_string(rows) + "x" + std::to_string(cols));
  }
}

// 259 is 16·16 + 3, 15 is 8 + 7 and 17 is 16 + 1, which reach the wide steps and the scalar ends
// in different mixes. The even set adds the empty input.
std::vector<int> lengths(bool odd) { return odd ? std::vector{1, 7, 15, 17, 259} : std::vector{0, 8, 16, 256}; }

void checkDot(bool odd, std::mt19937& rng) {
  for (int length : lengths(odd)) {
    auto a = randomFloats(length, rng), b = randomFloats(length, rng);
    // The bound is absolute: it does not widen with the size of the result.
    expectClose({dot(a.data(), b.data(), length)}, {dotReference(a.data(), b.data(), length)}, {1e-4f, false},
                "length " + std::to_string(length));
  }
}

void checkAxpy(bool odd, std::mt19937& rng) {
  for (int length : lengths(odd)) {
    auto x = randomFloats(length, rng), got = randomFloats(length, rng);
    // axpy adds to what is already in y, so both sides must start from the same values.
    auto want = got;
    axpy(0.3f, x.data(), got.data(), length);
    axpyReference(0.3f, x.data(), want.data(), length);
    expectClose(got, want, {1e-6f}, "length " + std::to_string(length));
  }
}

// Far out on both sides, finely near zero, and the extremes.
void checkGelu(bool odd, std::mt19937&) {
  std::vector<float> x;
  for (float v = -100.0f; v <= 100.0f; v += 0.37f) x.push_back(v);
  for (float v = -6.0f; v <= 6.0f; v += 0.0011f) x.push_back(v);
  x.insert(x.end(), {0.0f, -0.0f, 1e-30f, -1e-30f, 3.4e38f, -3.4e38f});
  // Brings the length to the wanted parity by leaving out the last value where needed. With 100
  // values the odd run would take 99 and the even run all 100, so one of the two always includes
  // the final extreme.
  const size_t whole = x.size() % 2 == (odd ? 1u : 0u) ? x.size() : x.size() - 1;
  for (size_t length : odd ? std::vector<size_t>{7, whole} : std::vector<size_t>{0, whole}) {
    // Both functions overwrite their input, hence a copy for each.
    std::vector<float> got(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(length)), want = got;
    geluTanh(got.data(), length);
    geluTanhReference(want.data(), length);
    expectClose(got, want, {2e-6f}, "length " + std::to_string(length));
  }
}

// Ranking gives the reference's bits, also from rows that a mapped file left
// off a float's alignment.
void checkRankingDot(bool odd, std::mt19937& rng) {
  struct Shape {
    size_t rows, length;
  };
  const std::vector<Shape> shapes = odd ? std::vector<Shape>{{1, 1}, {3, 7}, {5, 13}, {6, 771}}
                                        : std::vector<Shape>{{4, 8}, {9, 768}};
  for (auto [rows, length] : shapes) {
    auto query = randomFloats(length, rng), matrix = randomFloats(rows * length, rng);
    // Two spare bytes let the rows start at an offset of 2, which is not a multiple of a float's
    // four bytes.
    std::vector<char> shifted(matrix.size() * sizeof(float) + 2);
    std::memcpy(shifted.data() + 2, matrix.data(), matrix.size() * sizeof(float));
    std::vector<float> scores(rows), unaligned(rows);
    rankingDotRows(query.data(), matrix.data(), rows, length, scores.data());
    rankingDotRows(query.data(), reinterpret_cast<const float*>(shifted.data() + 2), rows, length, unaligned.data());
    for (size_t r = 0; r < rows; ++r) {
      const float want = rankingDotReference(query.data(), matrix.data() + r * length, length);
      SCOPED_TRACE(std::to_string(rows) + "×" + std::to_string(length) + ", row " + std::to_string(r));
      // Comparing the bits is stricter than comparing floats, where 0.0 and -0.0 count as equal.
      ASSERT_EQ(std::bit_cast<uint32_t>(scores[r]), std::bit_cast<uint32_t>(want));
      ASSERT_EQ(std::bit_cast<uint32_t>(unaligned[r]), std::bit_cast<uint32_t>(want));
      // The single-row form must agree as well, not just the one that scores many rows.
      ASSERT_EQ(std::bit_cast<uint32_t>(rankingDot(query.data(), matrix.data() + r * length, length)),
                std::bit_cast<uint32_t>(want));
    }
  }
}

// Codes across the whole signed range, so a slip in widening the signs shows;
// the sums may differ by the rounding of two sums in any order.
void checkCodesDot(bool odd, std::mt19937& rng) {
  std::uniform_int_distribution<int> code(-128, 127);
  for (int length : lengths(odd)) {
    auto query = randomFloats(length, rng);
    std::vector<int8_t> codes(length);
    for (int8_t& c : codes) c = static_cast<int8_t>(code(rng));
    // Random codes may miss the ends of the range, so both are placed by hand where there is room
    // for two.
    if (length > 1) codes[0] = -128, codes[1] = 127;
    // Rounding error grows with the sum of the absolute products, not with the result, which may
    // cancel to almost nothing. For 16 products whose absolute values add up to 500, the bound is
    // 2·16·2^-24·500, about 0.00095.
    float magnitude = 0;
    for (int i = 0; i < length; ++i) magnitude += std::fabs(query[i] * codes[i]);
    const float want = codesDotReference(query.data(), codes.data(), length);
    expectClose({codesDot(query.data(), codes.data(), length)}, {want},
                {2.0f * static_cast<float>(length) * 0x1p-24f * magnitude, false}, "length " + std::to_string(length));
  }
}

// One row of the table below. A new kernel needs a check function of this signature and an entry
// there.
struct Operation {
  const char* name;
  void (*check)(bool odd, std::mt19937& rng);
};

const Operation kOperations[] = {
    {"matmul f32", checkMatmul<DType::f32>},
    {"matmul bf16", checkMatmul<DType::bf16>},
    {"dot", checkDot},
    {"axpy", checkAxpy},
    {"geluTanh", checkGelu},
    {"rankingDot", checkRankingDot},
    {"codesDot", checkCodesDot},
};

// Relies on the order of the enum, scalar < avx2 < avx512: every level up to the best one counts
// as available.
std::vector<Level> levels() {
  std::vector<Level> out;
  for (Level level : {Level::scalar, Level::avx2, Level::avx512})
    if (level <= bestLevel()) out.push_back(level);
  return out;
}

class KernelTableTest : public ::testing::Test {
 protected:
  // The level is shared by the whole process, so it is restored even when a test stops early;
  // otherwise later tests would run at a lowered level.
  void TearDown() override { setLevel(bestLevel()); }
};

TEST_F(KernelTableTest, EveryOperationAtEveryLevelMatchesItsReference) {
  // The fixed seed repeats the same numbers on every run. One generator serves all rows in turn,
  // so adding or moving an operation changes the inputs of those after it.
  std::mt19937 rng(7);
  for (const Operation& operation : kOperations)
    for (Level level : levels())
      for (bool odd : {true, false}) {
        setLevel(level);
        SCOPED_TRACE(std::string(operation.name) + " at " + levelName(level) + (odd ? ", odd" : ", even"));
        operation.check(odd, rng);
        // A failing ASSERT leaves only the function it stands in, so the loops have to stop
        // themselves.
        if (HasFatalFailure()) return;
      }
}

TEST_F(KernelTableTest, SeveralProductsInOneLoopMatchOneByOne) {
  std::mt19937 rng(5);
  Workers workers(3);
  const int n = 6, cols = 40;
  auto x = randomFloats(n * cols, rng);
  auto a = randomFloats(17 * cols, rng), b = randomFloats(5 * cols, rng);
  Matrix wa{DType::f32, a.data(), 17, cols}, wb{DType::f32, b.data(), 5, cols};
  std::vector<float> ya(n * 17), yb(n * 5), ea(n * 17), eb(n * 5);
  // The two matrices differ in rows, 17 and 5, but share the input and therefore its column count.
  // The results are compared exactly, without a tolerance.
  matmulMany(x.data(), n, {{&wa, ya.data()}, {&wb, yb.data()}}, workers);
  matmul(x.data(), n, wa, ea.data(), workers);
  matmul(x.data(), n, wb, eb.data(), workers);
  EXPECT_EQ(ya, ea);
  EXPECT_EQ(yb, eb);
}

TEST(KernelsTest, Bf16WidensExactly) {
  // A bf16 value is the upper half of a float: 0x3f80 widens to 0x3f800000, which is 1.0.
  EXPECT_EQ(bf16ToFloat(0x3f80), 1.0f);
  EXPECT_EQ(bf16ToFloat(0xc000), -2.0f);
  EXPECT_EQ(bf16ToFloat(0x0000), 0.0f);
}

}  // namespace
}  // namespace vexa::compute
