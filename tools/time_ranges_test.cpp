/*
 * Checks how the range arguments of a render edit are parsed and turned into the stretches to
 * keep. The first test feeds JSON straight to the parser; the second runs a table of argument
 * strings through the whole resolution, with a lambda supplying the input's length; the third
 * points that lambda at a text file. Errors are compared word for word, so a reworded message has
 * to change here too.
 */
#include "tools/time_ranges.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_support.h"
#include "recording/media_duration.h"

namespace {

using vexa::json;
using namespace vexa::tools;

TEST(TimeRanges, PairsAndObjects) {
  using Ranges = std::vector<std::pair<double, double>>;
  // The reversed pair 6 to 5 survives, since parsing does not check order, while a string bound, a
  // third element or a missing end loses the element.
  const json value = json::parse(R"([[1, 2.5], {"start": 3, "end": 4}, {"t_start": 6, "t_end": 5},
                                     [1, "2"], [1, 2, 3], "x", {"start": 1}])");
  EXPECT_EQ(timeRanges(&value), (Ranges{{1, 2.5}, {3, 4}, {6, 5}}));
  const json nothingUsable = json::parse(R"([["a", "b"]])");
  EXPECT_EQ(timeRanges(&nothingUsable), std::nullopt);
  const json notList = json::object();
  EXPECT_EQ(timeRanges(&notList), std::nullopt);
  EXPECT_EQ(timeRanges(nullptr), std::nullopt);
}

TEST(TimeRanges, KeepRangesOfARender) {
  using Ranges = std::vector<TimeRange>;
  struct Case {
    const char* name;
    const char* arguments;
    // Unset means the length cannot be read, so the keep_ranges row passes only because that path
    // needs no length.
    std::optional<double> duration;
    std::optional<Ranges> keep;
    std::string error;
  };
  // Worked rows: a gap of 0.0005 s is under a millisecond, so only 3 to 10 remains; dropping 2 to
  // 3 and 8 to 20 from 10 s leaves 0 to 2 and 3 to 8, the reversed 5 to 4 cutting nothing.
  const std::vector<Case> cases = {
      {"neither", R"({})", 10, std::nullopt, ""},
      {"keep as given, drops ignored", R"({"keep_ranges": [[4, 2]], "drop_ranges": [[0, 1]]})", std::nullopt,
       Ranges{{4, 2}}, ""},
      {"a sliver before the first drop", R"({"drop_ranges": [[0.0005, 3]]})", 10, Ranges{{3, 10}}, ""},
      {"objects, a reversed pair and a clamp",
       R"({"drop_ranges": [{"t_start": 2, "t_end": 3}, [5, 4], [8, 20]]})", 10, Ranges{{0, 2}, {3, 8}}, ""},
      {"unsorted and overlapping", R"({"drop_ranges": [[6, 7], [1, 3], [2, 4]]})", 10,
       Ranges{{0, 1}, {4, 6}, {7, 10}}, ""},
      {"an empty keep list counts as absent", R"({"keep_ranges": [], "drop_ranges": [[0, 5]]})", 10,
       Ranges{{5, 10}}, ""},
      {"everything dropped", R"({"drop_ranges": [[-5, 100]]})", 10, std::nullopt,
       "drop_ranges covers the entire input \u2014 nothing left to render"},
      {"no length", R"({"drop_ranges": [[1, 2]]})", std::nullopt, std::nullopt,
       "could not read input duration to invert drop_ranges"},
      {"a length of zero", R"({"drop_ranges": [[1, 2]]})", 0, std::nullopt,
       "could not read input duration to invert drop_ranges"},
  };
  for (const auto& c : cases) {
    auto keep = renderKeepRanges(json::parse(c.arguments), [&] { return c.duration; });
    if (!c.error.empty()) {
      ASSERT_FALSE(keep.ok()) << c.name;
      EXPECT_EQ(keep.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(keep.ok()) << c.name << ": " << keep.error();
    EXPECT_EQ(*keep, c.keep) << c.name;
  }
}

TEST(TimeRanges, DropsOverAFileThatIsNoMedia) {
  vexa::testing::ScopedTempHome home;
  auto input = home.path() / "input.mp4";
  std::ofstream(input) << "no media";
  auto keep = renderKeepRanges(json::parse(R"({"drop_ranges": [[1, 2]]})"),
                               [&] { return vexa::mediaDurationSeconds(input.string()); });
  ASSERT_FALSE(keep.ok());
  EXPECT_EQ(keep.error(), "could not read input duration to invert drop_ranges");
}

}  // namespace
