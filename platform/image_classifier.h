#pragma once
// Names what a picture shows, each name with the classifier's confidence.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace vexa::platform {

struct ImageClassification {
  std::string identifier;
  float confidence = 0;
};

// Rows of width × 4 bytes, red, green, blue, alpha, without padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

class ImageClassifier {
 public:
  virtual ~ImageClassifier() = default;
  // Every label the classifier knows, in no particular order.
  virtual Result<std::vector<ImageClassification>> classify(const RgbaImage& image) = 0;
};

}  // namespace vexa::platform
