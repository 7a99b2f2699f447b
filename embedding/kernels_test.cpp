/*
 * Compares the vectorised kernels with their scalar references on random data from fixed seeds,
 * once per instruction set above scalar that the processor offers. The chosen level outlives a
 * test, so the tests that change it put the best one back at the end. Most comparisons allow for
 * rounding, but several products in one loop must equal the separate products exactly.
 */
#include "embedding/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "embedding/worker_pool.h"

namespace vexa::kernels {
namespace {

// The generator is passed by reference, so successive calls continue one sequence and give
// different data, while its fixed seed repeats that sequence on the next run.
std::vector<float> randomFloats(size_t count, std::mt19937& rng) {
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> out(count);
  for (float& v : out) v = dist(rng);
  return out;
}

std::vector<uint16_t> toBf16(const std::vector<float>& values) {
  std::vector<uint16_t> out;
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Rounds to nearest, ties to even, instead of cutting off the low half. 0x3f808000 is a tie
    // with an even upper half: adding 0x7fff gives 0x3f80ffff, hence 0x3f80. For 0x3f818000 the
    // odd upper half adds one more, giving 0x3f820000, hence 0x3f82.
    out.push_back(static_cast<uint16_t>((bits + 0x7fff + ((bits >> 16) & 1)) >> 16));
  }
  return out;
}

// The margin is absolute near zero and relative for large values: a tolerance of 1e-5 allows about
// 1e-5 around 0 and 1e-3 around 99.
void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance,
                 const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_NEAR(actual[i], expected[i], tolerance * (1.0f + std::fabs(expected[i]))) << what << " at " << i;
}

// Every vectorised level this processor can run.
std::vector<Level> levels() {
  // Relies on the enum running from the weakest level to the strongest. On a scalar-only processor
  // the list is empty and the loops over it check nothing.
  std::vector<Level> out;
  for (Level level : {Level::avx2, Level::avx512})
    if (level <= bestLevel()) out.push_back(level);
  return out;
}

// Shapes that leave remainders everywhere: tokens not a multiple of four,
// rows not a multiple of two, inputs not a multiple of eight.
TEST(KernelsTest, MatmulAgreesWithTheReference) {
  struct Shape {
    int n, rows, cols;
  };
  const Shape shapes[] = {{1, 1, 1}, {1, 768, 768}, {3, 5, 13}, {7, 33, 40}, {13, 130, 257}, {64, 96, 768}};
  std::mt19937 rng(7);
  WorkerPool pool(4);
  for (Level level : levels()) {
  setLevel(level);
  for (auto [n, rows, cols] : shapes)
    for (DType dtype : {DType::f32, DType::bf16}) {
      auto x = randomFloats(static_cast<size_t>(n) * cols, rng);
      auto weights = randomFloats(static_cast<size_t>(rows) * cols, rng);
      auto halves = toBf16(weights);
      // Matrix holds a bare pointer, so weights and halves must outlive both products.
      Matrix w{dtype, dtype == DType::f32 ? static_cast<const void*>(weights.data()) : halves.data(), rows, cols};
      // An output that matmul fails to write stays NaN, and NaN is never near the expected number,
      // so gaps show up as failures.
      std::vector<float> expected(static_cast<size_t>(n) * rows), actual(expected.size(), NAN);
      // The reference reads the same bf16 values, so the precision lost in toBf16 does not count
      // as a difference.
      matmulReference(x.data(), n, w, expected.data());
      matmul(x.data(), n, w, actual.data(), pool);
      // Summation order differs; rounding grows with the length of the sums.
      expectClose(actual, expected, 1e-5f * std::sqrt(static_cast<float>(cols)),
                  std::to_string(n) + "x" + std::to_string(rows) + "x" + std::to_string(cols) +
                      (dtype == DType::f32 ? " f32" : " bf16") + " level " + std::to_string(int(level)));
    }
  }
  setLevel(bestLevel());
}

TEST(KernelsTest, SeveralProductsInOneLoopMatchOneByOne) {
  std::mt19937 rng(5);
  WorkerPool pool(3);
  const int n = 6, cols = 40;
  auto x = randomFloats(n * cols, rng);
  auto a = randomFloats(17 * cols, rng), b = randomFloats(5 * cols, rng);
  Matrix wa{DType::f32, a.data(), 17, cols}, wb{DType::f32, b.data(), 5, cols};
  std::vector<float> ya(n * 17), yb(n * 5), ea(n * 17), eb(n * 5);
  matmulMany(x.data(), n, {{&wa, ya.data()}, {&wb, yb.data()}}, pool);
  matmul(x.data(), n, wa, ea.data(), pool);
  matmul(x.data(), n, wb, eb.data(), pool);
  // There is no tolerance here: sharing the loop may not change a result even by rounding.
  EXPECT_EQ(ya, ea);
  EXPECT_EQ(yb, eb);
}

TEST(KernelsTest, VectorHelpersAgreeWithTheReference) {
  std::mt19937 rng(11);
  for (Level level : levels()) {
  setLevel(level);
  // 7, 8, 15, 16 and 17 lie on and beside multiples of eight and sixteen floats, the widths of
  // AVX2 and AVX-512 registers. Length 259 leaves three after 256, and 0 must be accepted.
  for (int length : {0, 1, 7, 8, 15, 16, 17, 256, 259}) {
    auto a = randomFloats(length, rng), b = randomFloats(length, rng);
    EXPECT_NEAR(dot(a.data(), b.data(), length), dotReference(a.data(), b.data(), length), 1e-4f) << length;
    auto y1 = b, y2 = b;
    axpy(0.3f, a.data(), y1.data(), length);
    axpyReference(0.3f, a.data(), y2.data(), length);
    expectClose(y1, y2, 1e-6f, "axpy " + std::to_string(length));
  }
  }
  setLevel(bestLevel());
}

TEST(KernelsTest, GeluAgreesWithTheReference) {
  std::vector<float> x;
  for (float v = -100.0f; v <= 100.0f; v += 0.37f) x.push_back(v);
  for (float v = -6.0f; v <= 6.0f; v += 0.0011f) x.push_back(v);
  // 3.4e38 is just below the largest float, so the cubed term overflows to infinity, and the
  // result must still follow the reference.
  x.insert(x.end(), {0.0f, -0.0f, 1e-30f, -1e-30f, 3.4e38f, -3.4e38f});
  std::vector<float> expected = x;
  geluTanhReference(expected.data(), expected.size());
  for (Level level : levels()) {
    setLevel(level);
    // Seven values do not fill one eight-float register, so that length exercises the remainder
    // alone.
    for (size_t length : {x.size(), size_t{7}, size_t{0}}) {
      std::vector<float> actual(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(length));
      geluTanh(actual.data(), length);
      expectClose(actual, std::vector<float>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length)),
                  2e-6f, "gelu");
    }
  }
  setLevel(bestLevel());
}

TEST(KernelsTest, Bf16WidensExactly) {
  // The sixteen bits become the upper half of a float: 0x3f80 widens to 0x3f800000, which is 1.0.
  EXPECT_EQ(bf16ToFloat(0x3f80), 1.0f);
  EXPECT_EQ(bf16ToFloat(0xc000), -2.0f);
  EXPECT_EQ(bf16ToFloat(0x0000), 0.0f);
}

}  // namespace
}  // namespace vexa::kernels
