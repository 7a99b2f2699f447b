#pragma once
// Which label a reader meets just before a control: the nearest one on the
// same line to its left, else the nearest one above it. Toolkits list the
// children of a grid in any order (GTK 3 lists them backwards), so the
// children's order cannot say which label belongs to a field.
#include <optional>
#include <vector>

namespace vexa::platform::atspi {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The index of the label that precedes the field, if any.
std::optional<size_t> labelBefore(const Box& field, const std::vector<Box>& labels);

}  // namespace vexa::platform::atspi
