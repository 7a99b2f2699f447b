/*
 * Checks both rules, the second through a small merge loop.
 */
#include "tools/result_rules.h"

#include <gtest/gtest.h>

namespace vexa::tools {
namespace {

TEST(ResultRulesTest, ErrorEntriesAndMerging) {
  EXPECT_FALSE(isNonErrorEntry("error", "x"));
  EXPECT_TRUE(isNonErrorEntry("hint", "x"));
  json merged = {{"status", "executed"}, {"next_step", "old"}};
  json pass = {{"next_step", "new"}, {"suggested", 1}};
  // Both sides hold next_step, so the rule turns "old" into "new"; suggested is missing from
  // merged and is copied directly.
  for (auto& [key, value] : pass.items())
    merged[key] = merged.contains(key) ? mergeKeepingNew(merged[key], value) : value;
  EXPECT_EQ(merged, (json{{"status", "executed"}, {"next_step", "new"}, {"suggested", 1}}));
}

}  // namespace
}  // namespace vexa::tools
