#include "tools/time_ranges.h"

#include <gtest/gtest.h>

namespace {

using vexa::json;
using namespace vexa::tools;

TEST(TimeRanges, PairsAndObjects) {
  using Ranges = std::vector<std::pair<double, double>>;
  const json value = json::parse(R"([[1, 2.5], {"start": 3, "end": 4}, {"t_start": 6, "t_end": 5},
                                     [1, "2"], [1, 2, 3], "x", {"start": 1}])");
  EXPECT_EQ(timeRanges(&value), (Ranges{{1, 2.5}, {3, 4}, {6, 5}}));
  const json nothingUsable = json::parse(R"([["a", "b"]])");
  EXPECT_EQ(timeRanges(&nothingUsable), std::nullopt);
  const json notList = json::object();
  EXPECT_EQ(timeRanges(&notList), std::nullopt);
  EXPECT_EQ(timeRanges(nullptr), std::nullopt);
}

}  // namespace
