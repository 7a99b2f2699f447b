/*
 * Checks the dot product and the scaling to unit length on small vectors worked out by hand, then
 * both together as a cosine.
 */
#include "base/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexa::base {
namespace {

TEST(VectorMathTest, DotIsTheSumOfProductsOverTheShorterLength) {
  struct Case {
    const char* name;
    std::vector<float> a;
    std::vector<float> b;
    float product;
  };
  // With a shorter second vector the extra component is ignored: 1*4 + 2*5 = 14. These small whole
  // numbers are exact in float, so plain equality holds.
  const Case cases[] = {
      {"empty", {}, {}, 0.0f},
      {"one length", {1, 2, 3}, {4, 5, 6}, 32.0f},
      {"opposite", {1, 0}, {-1, 0}, -1.0f},
      {"orthogonal", {1, 0}, {0, 1}, 0.0f},
      {"shorter second", {1, 2, 3}, {4, 5}, 14.0f},
      {"shorter first", {1}, {3, 4}, 3.0f},
      {"one empty", {}, {1}, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dot(c.a, c.b), c.product) << c.name;
    // Swapping the arguments must not change the result, whichever side is shorter.
    EXPECT_EQ(dot(c.b, c.a), c.product) << c.name;
  }
}

TEST(VectorMathTest, NormalizedVectorsHaveUnitLengthAndTheirDotIsTheCosine) {
  struct Case {
    const char* name;
    std::vector<float> vector;
    std::vector<float> unit;
  };
  // For {3, 4} the squares add up to 25, so each component is multiplied by 1/5.
  const Case cases[] = {
      {"three four", {3, 4}, {0.6f, 0.8f}},
      {"already unit", {0, -1, 0}, {0, -1, 0}},
      {"zero stays zero", {0, 0}, {0, 0}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    auto unit = normalized(c.vector);
    // A size mismatch has to stop the test before the loop indexes the expected vector.
    ASSERT_EQ(unit.size(), c.unit.size()) << c.name;
    for (size_t i = 0; i < unit.size(); ++i) EXPECT_FLOAT_EQ(unit[i], c.unit[i]) << c.name << " [" << i << "]";
  }
  // The vectors are 45 degrees apart, with cosine sqrt(0.5), about 0.707; the tolerance absorbs
  // rounding in the two scalings.
  EXPECT_NEAR(dot(normalized({1, 1}), normalized({1, 0})), std::sqrt(0.5f), 1e-6f);
}

}  // namespace
}  // namespace vexa::base
