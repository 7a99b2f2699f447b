#pragma once
// Debian ships no image-classification model and none is fetched at run
// time, so on Linux a picture is never named.
#include "platform/image_classifier.h"

namespace vexa::platform {

class NoModelImageClassifier : public ImageClassifier {
 public:
  Result<std::vector<ImageClassification>> classify(const RgbaImage&) override {
    return std::vector<ImageClassification>{};
  }
};

}  // namespace vexa::platform
