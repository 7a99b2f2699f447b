#pragma once
// Where the eye is drawn: spectral-residual saliency on a small grey
// thumbnail. The parts of the picture's log spectrum that its smoothed
// neighbourhood does not explain come back, transformed home, as the places
// that stand out; the largest of them is the region.
#include <complex>
#include <optional>
#include <vector>

#include "platform/image_classifier.h"
#include "platform/text_recognizer.h"

namespace vexa {

class SalientRegion {
 public:
  static constexpr int kSide = 64;

  // The largest salient region as fractions of the picture, origin at the
  // bottom-left corner; none on a picture without contrast.
  static std::optional<platform::NormalizedBox> find(const platform::RgbaImage& image);

  // kSide × kSide grey levels from 0 to 1, rows from the top.
  static std::vector<double> thumbnail(const platform::RgbaImage& image);
  static std::vector<double> saliencyMap(const std::vector<double>& grey);
  // In place, over n × n values with n a power of two.
  static void fft2d(std::vector<std::complex<double>>& values, int n, bool inverse);
};

}  // namespace vexa
