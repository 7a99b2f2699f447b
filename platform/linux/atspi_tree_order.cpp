#include "platform/linux/atspi_tree_order.h"

#include <utility>

namespace vexa::platform::atspi {

std::optional<std::vector<int>> parentsInTreeOrder(int rootChildCount, const std::vector<int>& childCounts) {
  std::vector<int> parents(childCounts.size(), -1);
  // The nodes whose children are still to come, with how many: the root
  // (-1) at the bottom.
  std::vector<std::pair<int, int>> open{{-1, rootChildCount}};
  size_t next = 0;
  while (!open.empty()) {
    if (open.back().second <= 0) {
      open.pop_back();
      continue;
    }
    --open.back().second;
    if (next == childCounts.size() || childCounts[next] < 0) return std::nullopt;
    parents[next] = open.back().first;
    open.push_back({static_cast<int>(next), childCounts[next]});
    ++next;
  }
  if (next != childCounts.size()) return std::nullopt;
  return parents;
}

}  // namespace vexa::platform::atspi
