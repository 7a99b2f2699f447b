/*
 * Builds the classifier's errors by putting a fixed prefix for each kind of failure before the
 * reason, so callers pass the bare reason.
 */
#include "filter/classifier_error.h"

#include <string>

namespace vexa {

Error ClassifierError::invalidCentroids(std::string_view message) {
  return Error{"invalid centroids: " + std::string(message)};
}

Error ClassifierError::mismatchedShapes(std::string_view message) {
  return Error{"shape mismatch: " + std::string(message)};
}

Error ClassifierError::predictionFailed(std::string_view message) {
  return Error{"prediction failed: " + std::string(message)};
}

}  // namespace vexa
