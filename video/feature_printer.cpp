#include "video/feature_printer.h"

#include <algorithm>
#include <cmath>

namespace vexa::FeaturePrinter {
namespace {

// A cell whose grey level moved by less than this is compression noise; one
// that moved by the second value or more has changed outright.
constexpr double kNoise = 0.02;
constexpr double kChanged = 0.06;
// Scales the changed share so that the merge distance of 0.12 falls at half
// a percent of the screen: twenty cells, several pointers' worth, and a
// fraction of what another page changes.
constexpr double kShareScale = 3;

}  // namespace

std::optional<FeaturePrint> print(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  // Smooth scaling averages every source pixel into its cell.
  QImage grey = image.convertToFormat(QImage::Format_Grayscale8)
                    .scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (grey.isNull()) return std::nullopt;
  FeaturePrint result;
  result.values.reserve(static_cast<std::size_t>(kSide) * kSide);
  for (int y = 0; y < kSide; ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = 0; x < kSide; ++x) result.values.push_back(static_cast<float>(row[x]) / 255.0f);
  }
  return result;
}

std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) {
  if (a.values.empty() || a.values.size() != b.values.size()) return std::nullopt;
  double changed = 0;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    double d = std::fabs(static_cast<double>(a.values[i]) - b.values[i]);
    changed += std::clamp((d - kNoise) / (kChanged - kNoise), 0.0, 1.0);
  }
  double share = changed / static_cast<double>(a.values.size());
  return static_cast<float>(std::min(1.0, std::sqrt(kShareScale * share)));
}

}  // namespace vexa::FeaturePrinter
