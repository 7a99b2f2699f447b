#pragma once
// The DOM element classifier's cached predictions, as the filter reads them:
// one map by accessibility node id and one by tool name, each replaced whole
// by the last classification pass of its kind. The classifier itself fills
// them once it runs; until then both stay empty and every reader goes on
// without a class.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

class DOMClassifierHost {
 public:
  struct Prediction {
    std::string label;
    float confidence = 0.0f;
  };
  using Predictions = std::map<std::string, Prediction, std::less<>>;

  // Every reader accepts a prediction from this confidence on.
  static constexpr float minConfidence = 0.65f;

  static DOMClassifierHost& shared();

  std::optional<Prediction> predictionForFeature(std::string_view axNodeId) const;
  std::optional<Prediction> predictionForTool(std::string_view toolName) const;

  void replaceFeaturePredictions(Predictions predictions);
  void replaceToolPredictions(Predictions predictions);

 private:
  mutable std::mutex mutex_;
  Predictions byFeature_;  // guarded by mutex_
  Predictions byTool_;     // guarded by mutex_
};

}  // namespace vexa
