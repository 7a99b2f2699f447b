#pragma once
// A small print of what a picture shows, and a distance between two prints
// that stays small while a screen only changes in a corner (the pointer moved,
// a clock ticked) and grows large once another screen is shown.
#include <QImage>
#include <optional>
#include <vector>

namespace vexa {

struct FeaturePrint {
  // Grey levels from 0 to 1 of a fixed-size thumbnail, row by row.
  std::vector<float> values;
};

namespace FeaturePrinter {

// The thumbnail's side, in cells.
inline constexpr int kSide = 64;

// Nothing for an empty picture.
std::optional<FeaturePrint> print(const QImage& image);

// Grows with the square root of the share of the thumbnail's cells that
// changed (a cell counts in part between the noise of compression and an
// outright change): a pointer or a clock's digit touches a handful of cells,
// another screen hundreds. 0 for equal prints, at most 1. Nothing when the
// prints differ in size or are empty.
std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b);

}  // namespace FeaturePrinter
}  // namespace vexa
