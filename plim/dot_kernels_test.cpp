/*
 * Fills a query and a matrix with random floats for a range of shapes, then compares plimDotRows
 * and plimDot with plimDotReference on the same rows. Rows lie end to end in the matrix, so row r
 * starts at r * length.
 */
#include "plim/dot_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace plim {
namespace {

// Row counts off the four-row step and lengths off the eight-lane step.
TEST(DotKernels, EveryLevelGivesTheReferenceBits) {
  struct Shape {
    size_t rows, length;
  };
  // 4×8 fits both steps exactly, while 6×771 leaves two rows over and three floats after 96
  // eights.
  const Shape shapes[] = {{1, 1}, {3, 7}, {4, 8}, {5, 13}, {9, 768}, {6, 771}};
  std::mt19937 random(11);
  std::normal_distribution<float> normal;
  for (DotLevel level : {DotLevel::scalar, DotLevel::avx2}) {
    if (level > plimBestDotLevel()) continue;
    plimSetDotLevel(level);
    for (auto [rows, length] : shapes) {
      std::vector<float> query(length), matrix(rows * length);
      for (float& x : query) x = normal(random);
      for (float& x : matrix) x = normal(random);
      std::vector<float> scores(rows);
      plimDotRows(query.data(), matrix.data(), rows, length, scores.data());
      for (size_t r = 0; r < rows; ++r) {
        float expected = plimDotReference(query.data(), matrix.data() + r * length, length);
        // Comparing bits is stricter than ==, which would take 0.0 and -0.0 as equal.
        ASSERT_EQ(std::bit_cast<uint32_t>(scores[r]), std::bit_cast<uint32_t>(expected))
            << "level " << int(level) << ", " << rows << "×" << length << ", row " << r;
        ASSERT_EQ(std::bit_cast<uint32_t>(plimDot(query.data(), matrix.data() + r * length, length)),
                  std::bit_cast<uint32_t>(expected));
      }
    }
  }
  plimSetDotLevel(plimBestDotLevel());
}

}  // namespace
}  // namespace plim
