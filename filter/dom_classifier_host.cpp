#include "filter/dom_classifier_host.h"

#include <utility>

namespace vexa {
namespace {

std::optional<DOMClassifierHost::Prediction> find(const DOMClassifierHost::Predictions& predictions,
                                                  std::string_view key) {
  auto it = predictions.find(key);
  if (it == predictions.end()) return std::nullopt;
  return it->second;
}

}  // namespace

DOMClassifierHost& DOMClassifierHost::shared() {
  static DOMClassifierHost host;
  return host;
}

std::optional<DOMClassifierHost::Prediction> DOMClassifierHost::predictionForFeature(std::string_view axNodeId) const {
  std::lock_guard lock(mutex_);
  return find(byFeature_, axNodeId);
}

std::optional<DOMClassifierHost::Prediction> DOMClassifierHost::predictionForTool(std::string_view toolName) const {
  std::lock_guard lock(mutex_);
  return find(byTool_, toolName);
}

void DOMClassifierHost::replaceFeaturePredictions(Predictions predictions) {
  std::lock_guard lock(mutex_);
  byFeature_ = std::move(predictions);
}

void DOMClassifierHost::replaceToolPredictions(Predictions predictions) {
  std::lock_guard lock(mutex_);
  byTool_ = std::move(predictions);
}

}  // namespace vexa
