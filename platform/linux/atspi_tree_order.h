#pragma once
// A tree listed in tree order (each node before its children, the children
// in order) is whole again once each node's child count is known.
#include <optional>
#include <vector>

namespace vexa::platform::atspi {

// The parent of each listed node: its position in the list, or -1 for a
// child of the root. None when the counts do not use up the list exactly
// (the tree changed between the two reads).
std::optional<std::vector<int>> parentsInTreeOrder(int rootChildCount, const std::vector<int>& childCounts);

}  // namespace vexa::platform::atspi
