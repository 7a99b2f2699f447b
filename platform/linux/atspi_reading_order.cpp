/*
 * Picks a field's label from on-screen boxes in one pass, tracking the nearest candidate to the
 * left and the nearest above.
 */
#include "platform/linux/atspi_reading_order.h"

#include <algorithm>

namespace vexa::platform::atspi {

namespace {

// Small overlaps from padding do not change which side a box is on.
constexpr int kSlack = 4;

bool sameLine(const Box& field, const Box& label) {
  int centre = label.y + label.height / 2;
  return centre >= field.y - kSlack && centre <= field.y + field.height + kSlack;
}

bool overlapsHorizontally(const Box& a, const Box& b) {
  return a.x < b.x + b.width + kSlack && b.x < a.x + a.width + kSlack;
}

}  // namespace

std::optional<size_t> labelBefore(const Box& field, const std::vector<Box>& labels) {
  std::optional<size_t> left, above;
  int leftGap = 0, aboveGap = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    const Box& label = labels[i];
    if (sameLine(field, label) && label.x + label.width <= field.x + kSlack) {
      // For a field at x 200, labels ending at 70 and 180 give gaps 130 and 20, so the second
      // wins. The slack lets a gap go down to -4; on a tie the earlier label stays.
      int gap = field.x - (label.x + label.width);
      if (!left || gap < leftGap) left = i, leftGap = gap;
    } else if (label.y + label.height <= field.y + kSlack && overlapsHorizontally(field, label)) {
      int gap = field.y - (label.y + label.height);
      if (!above || gap < aboveGap) above = i, aboveGap = gap;
    }
  }
  return left ? left : above;
}

}  // namespace vexa::platform::atspi
