#pragma once
// The one DOM element classifier of the program and what it said about the
// page in front of the agent: one map by accessibility node id, one by tool
// name, each replaced whole by the last pass of its kind. The model loads once
// in the background; until it is there (and for good after a failed load)
// passes classify nothing, lookups find nothing and every reader goes on
// without a class. Failures are log lines under "dom-classifier", never
// errors to a caller.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/serial_queue.h"
#include "browser/page_classifier.h"
#include "filter/dom_classifier.h"

namespace vexa {

class DOMClassifierHost final : public PageClassifier {
 public:
  struct Prediction {
    std::string label;
    float confidence = 0.0f;
  };
  using Predictions = std::map<std::string, Prediction, std::less<>>;

  // Every reader accepts a prediction from this confidence on.
  static constexpr float minConfidence = 0.65f;
  static constexpr const char* smokeFeature = "role=button name='Add to Cart' in=section";

  // Looks for the model in the program's resources, then in the support
  // folder's models.
  DOMClassifierHost();
  // Looks for the model in these folders, in order.
  explicit DOMClassifierHost(std::vector<std::filesystem::path> modelFolders);
  DOMClassifierHost(const DOMClassifierHost&) = delete;
  DOMClassifierHost& operator=(const DOMClassifierHost&) = delete;

  static DOMClassifierHost& shared();

  // Loads the classifier once per host and smoke-tests it; returns when the
  // load is over (a second caller waits for a running one). Never retried.
  void warmUp();
  // Waits for a running load; none before the load and after a failed one.
  std::shared_ptr<const DOMClassifier> loadedClassifier();

  std::optional<Prediction> predictionForFeature(std::string_view axNodeId) const;
  std::optional<Prediction> predictionForTool(std::string_view toolName) const;
  // The classes a query most likely names, best first, read as if the query
  // were a button's name.
  std::vector<Prediction> scoreQueryIntent(std::string_view query, int64_t k) const;

  // One batch over the scan's tools; replaces the map by tool name.
  void classifyTools(const json& tools, std::string_view source) override;
  // One batch over the tree's interactive nodes ("Accessibility.getFullAXTree"'s
  // "nodes"); replaces the map by node id.
  void observe(const json& nodes, std::string_view source) override;

  // "role=textbox name='Email address' in=form", or none without a role or label.
  static std::optional<std::string> toolFeatureString(const json& tool);
  // "add to cart" → "Add to Cart".
  static std::string titleCase(std::string_view text);

  // Injected maps, for the readers' tests.
  void replaceFeaturePredictions(Predictions predictions);
  void replaceToolPredictions(Predictions predictions);

 private:
  void load();
  Result<std::shared_ptr<const DOMClassifier>> loadClassifier() const;
  void smokeTest(const DOMClassifier& classifier) const;
  std::shared_ptr<const DOMClassifier> classifier() const {
    std::lock_guard guard(classifierLock_);
    return classifier_;
  }

  std::vector<std::filesystem::path> modelFolders_;  // empty: the default ones
  base::SerialQueue loadQueue_{"vexa.dom-classifier.load"};
  // Written once on loadQueue_; readers never wait for the load, only for
  // the copy of the pointer. (libstdc++ 12's atomic shared_ptr hides its
  // lock from ThreadSanitizer, which then reports every reader.)
  mutable std::mutex classifierLock_;
  std::shared_ptr<const DOMClassifier> classifier_;  // guarded by classifierLock_
  std::optional<std::string> loadError_;  // only on loadQueue_
  bool didAttemptLoad_ = false;           // only on loadQueue_

  mutable std::mutex mutex_;
  Predictions byFeature_;  // guarded by mutex_
  Predictions byTool_;     // guarded by mutex_
};

}  // namespace vexa
