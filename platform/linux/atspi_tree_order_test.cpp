// A subtree read as a list in tree order and a child count per node.
#include "platform/linux/atspi_tree_order.h"

#include <gtest/gtest.h>

namespace vexa::platform::atspi {
namespace {

TEST(TreeOrderTest, ChildCountsPlaceEachNodeUnderItsParent) {
  struct Case {
    const char* name;
    int rootChildren;
    std::vector<int> childCounts;
    std::optional<std::vector<int>> parents;
  };
  const Case cases[] = {
      {"flat", 3, {0, 0, 0}, std::vector<int>{-1, -1, -1}},
      // root > a > (b > c, d), e
      {"nested", 2, {2, 1, 0, 0, 0}, std::vector<int>{-1, 0, 1, 0, -1}},
      {"a chain", 1, {1, 1, 0}, std::vector<int>{-1, 0, 1}},
      {"a node was added after the counts", 1, {0, 0}, std::nullopt},
      {"a node went away after the counts", 2, {1, 0}, std::nullopt},
      {"a count that was not read", 1, {-1}, std::nullopt},
      {"nothing under the root", 0, {}, std::vector<int>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parentsInTreeOrder(c.rootChildren, c.childCounts), c.parents);
  }
}

}  // namespace
}  // namespace vexa::platform::atspi
