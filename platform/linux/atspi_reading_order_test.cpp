// Which label names an unnamed field, from where things are on the screen.
#include "platform/linux/atspi_reading_order.h"

#include <gtest/gtest.h>

namespace vexa::platform::atspi {
namespace {

TEST(ReadingOrderTest, TheLabelJustBeforeTheField) {
  // A two-column form: labels at x 10, fields at x 100, rows 30 px apart.
  const std::vector<Box> form = {{10, 10, 60, 20}, {10, 40, 60, 20}, {10, 70, 80, 20}};
  struct Case {
    const char* name;
    Box field;
    std::vector<Box> labels;
    std::optional<size_t> expected;
  };
  const Case cases[] = {
      {"first row", {100, 8, 200, 24}, form, 0},
      {"second row", {100, 38, 200, 24}, form, 1},
      {"third row", {100, 68, 200, 24}, form, 2},
      {"the nearer of two on the line", {200, 8, 100, 24}, {{10, 10, 60, 20}, {120, 10, 60, 20}}, 1},
      {"a label above when none is beside", {10, 40, 200, 24}, {{10, 10, 60, 20}, {300, 40, 60, 20}}, 0},
      {"a label to the right names nothing", {10, 10, 100, 24}, {{200, 10, 60, 20}}, std::nullopt},
      {"a label below names nothing", {10, 10, 100, 24}, {{10, 60, 60, 20}}, std::nullopt},
      {"no labels", {10, 10, 100, 24}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(labelBefore(c.field, c.labels), c.expected) << c.name;
}

}  // namespace
}  // namespace vexa::platform::atspi
