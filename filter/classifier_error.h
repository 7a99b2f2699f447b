#pragma once
// The DOM element classifier's own failures: each text is a fixed prefix
// that names the kind, then the message.
#include <string_view>

#include "base/result.h"

namespace vexa {

struct ClassifierError {
  static Error invalidCentroids(std::string_view message);
  static Error mismatchedShapes(std::string_view message);
  static Error predictionFailed(std::string_view message);
};

}  // namespace vexa
