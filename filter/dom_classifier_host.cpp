/*
 * Owns one lazily loaded classifier and turns page nodes, tools and queries into feature strings
 * for it. warmUp runs the load on a serial queue and publishes the result under classifierLock_;
 * passes and queries take a copy of that pointer and do without a class while it is null. observe
 * and classifyTools each classify one batch, build a fresh map outside the lock and swap it in
 * under mutex_, where the lookups read it. A batch that fails is logged and leaves the earlier map
 * in place.
 */
#include "filter/dom_classifier_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/log.h"
#include "base/paths.h"
#include "base/regex.h"
#include "base/text.h"
#include "filter/ax_node.h"
#include "filter/feature_extractor.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTag = "dom-classifier";
// These two bounds only feed the counts in the log lines. The log texts spell out 0.45 and 0.85 by
// hand, so a change here needs the same change there.
constexpr float kLowConfidence = 0.45f;
constexpr float kHighConfidence = 0.85f;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Output is bounded by the buffer; 1.0 with 3 places gives "1.000".
std::string fixed(double value, int places) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
  return buffer;
}

// "label=count" of the `limit` most frequent keys, most frequent first.
std::string tally(const std::unordered_map<std::string, int>& counts, size_t limit) {
  std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
  // Equal counts fall back to the key, because the order of an unordered_map is unspecified and
  // the log line would otherwise vary: one button and one main give "button=1 main=1".
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::string text;
  for (size_t i = 0; i < sorted.size() && i < limit; ++i)
    text += (i ? " " : "") + sorted[i].first + "=" + std::to_string(sorted[i].second);
  return text;
}

// Returns a copy, so the caller can use it after the lock is released. The map's transparent
// comparator lets the string_view be looked up without building a string.
std::optional<DOMClassifierHost::Prediction> find(const DOMClassifierHost::Predictions& predictions,
                                                  std::string_view key) {
  auto it = predictions.find(key);
  if (it == predictions.end()) return std::nullopt;
  return it->second;
}

// A value of another type counts as absent, so a numeric "type" is treated like a missing one. The
// argument must be an object; the callers check that first.
std::optional<std::string> textOf(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "c-form-2" gives "form", "nav-3" gives "nav" and "c-" gives an empty string. The prefix has to
// go first: "c-7" then becomes "7", which has no hyphen left for the second pattern, whereas the
// other order would leave "c".
std::string containerPart(std::string container) {
  static const base::Regex prefix = base::Regex::compile("^c-").value();
  static const base::Regex numbered = base::Regex::compile("-\\d+$").value();
  return numbered.replaceAll(prefix.replaceAll(container, ""), "");
}

}  // namespace

DOMClassifierHost::DOMClassifierHost() = default;

DOMClassifierHost::DOMClassifierHost(std::vector<fs::path> modelFolders) : modelFolders_(std::move(modelFolders)) {}

// The host is never deleted, so threads still using it while the program exits do not meet a
// destroyed object.
DOMClassifierHost& DOMClassifierHost::shared() {
  static auto* host = new DOMClassifierHost;
  return *host;
}

void DOMClassifierHost::warmUp() {
  loadQueue_.sync([this] { load(); });
}

// Going through the queue is what makes this wait behind a running load. The passes call
// classifier() directly and so never wait for one.
std::shared_ptr<const DOMClassifier> DOMClassifierHost::loadedClassifier() {
  return loadQueue_.sync([this] { return classifier(); });
}

void DOMClassifierHost::load() {
  if (didAttemptLoad_) return;
  // Set before the attempt, so that a failed load counts as one too and later calls return at
  // once.
  didAttemptLoad_ = true;
  auto start = Clock::now();
  auto loaded = loadClassifier();
  if (!loaded) {
    loadError_ = loaded.error();
    Log::error(kTag, "load failed: " + loaded.error());
    return;
  }
  {
    // The lock covers only the pointer's assignment, not the slow load before it, so readers are
    // held up for a moment at most.
    std::lock_guard guard(classifierLock_);
    classifier_ = *loaded;
  }
  Log::info(kTag, "loaded in " + fixed(millisSince(start), 1) + " ms");
  // The classifier is already published, so passes may use it during this test. A failed test is
  // only logged and does not withdraw the classifier.
  smokeTest(**loaded);
}

Result<std::shared_ptr<const DOMClassifier>> DOMClassifierHost::loadClassifier() const {
  std::vector<fs::path> folders = modelFolders_;
  // An empty list, from either constructor, means the default folders, with the bundled resources
  // ahead of the support folder.
  if (folders.empty()) {
    if (fs::path resources = base::bundleResourcesDir(); !resources.empty())
      folders.push_back(resources / "dom_classifier");
    folders.push_back(base::supportDir() / "models" / "dom_classifier");
  }
  const char* files[] = {DOMClassifier::modelFileName, DOMClassifier::vocabFileName, DOMClassifier::centroidsFileName,
                         DOMClassifier::labelsFileName};
  for (const fs::path& folder : folders) {
    std::error_code ec;
    // A folder lacking any of the four files is passed over. The error_code overload makes an
    // unreadable path count as a missing file instead of throwing.
    if (!std::all_of(std::begin(files), std::end(files),
                     [&](const char* file) { return fs::is_regular_file(folder / file, ec); }))
      continue;
    auto classifier = DOMClassifier::load(folder / files[0], folder / files[1], folder / files[2], folder / files[3]);
    // The first complete folder decides: if its files cannot be used, the load fails and later
    // folders are not tried.
    if (!classifier) return Error{classifier.error()};
    return std::shared_ptr<const DOMClassifier>(std::move(*classifier));
  }
  return Error{"DOMClassifierHost error 1: missing bundled artifact(s) in Resources/dom_classifier"};
}

void DOMClassifierHost::smokeTest(const DOMClassifier& classifier) const {
  auto start = Clock::now();
  auto result = classifier.predict(smokeFeature);
  if (!result) {
    Log::error(kTag, "smoke predict failed: " + result.error());
    return;
  }
  Log::info(kTag, std::string("smoke predict '") + smokeFeature + "' \u2192 " + result->label +
                      " conf=" + fixed(result->confidence, 3) + " in " + fixed(millisSince(start), 2) + " ms");
}

std::optional<DOMClassifierHost::Prediction> DOMClassifierHost::predictionForFeature(std::string_view axNodeId) const {
  if (axNodeId.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return find(byFeature_, axNodeId);
}

std::optional<DOMClassifierHost::Prediction> DOMClassifierHost::predictionForTool(std::string_view toolName) const {
  if (toolName.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return find(byTool_, toolName);
}

void DOMClassifierHost::replaceFeaturePredictions(Predictions predictions) {
  std::lock_guard lock(mutex_);
  // The whole map changes under the lock, so a lookup sees either the old pass or the new one,
  // never a mixture.
  byFeature_ = std::move(predictions);
}

void DOMClassifierHost::replaceToolPredictions(Predictions predictions) {
  std::lock_guard lock(mutex_);
  byTool_ = std::move(predictions);
}

// Lowers everything first, so "iPhone case" becomes "Iphone Case". Stop words stay lower except at
// the start: "  of  the  " gives "Of the", with runs of spaces collapsed. Only the space character
// separates words, so a tab stays inside its word.
std::string DOMClassifierHost::titleCase(std::string_view text) {
  static const std::set<std::string, std::less<>> stopWords = {"a",  "an", "and", "as", "at",  "but", "by",  "for",
                                                               "in", "of", "on",  "or", "the", "to",  "with"};
  std::string lower = base::unicodeLower(text);
  // The pieces are views into lower, which must stay unchanged until the title is built.
  std::vector<std::string_view> pieces;
  for (size_t start = 0; start <= lower.size();) {
    size_t end = std::min(lower.find(' ', start), lower.size());
    if (end > start) pieces.push_back(std::string_view(lower).substr(start, end - start));
    start = end + 1;
  }
  // An empty or all-space text comes back as it was.
  if (pieces.empty()) return std::string(text);
  std::string titled;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) titled += ' ';
    titled += i > 0 && stopWords.contains(pieces[i]) ? std::string(pieces[i]) : base::unicodeUpperFirst(pieces[i]);
  }
  return titled;
}

std::vector<DOMClassifierHost::Prediction> DOMClassifierHost::scoreQueryIntent(std::string_view query,
                                                                               int64_t k) const {
  auto loaded = classifier();
  if (!loaded) return {};
  std::string_view trimmed = base::trimmedUnicodeWhiteSpace(query);
  if (trimmed.empty()) return {};
  // The query has to look like the feature strings the classifier is given elsewhere: "add to
  // cart" becomes role=button name='Add to Cart' in=main. quoted escapes apostrophes and
  // backslashes, so O'Brien's cannot end the name early.
  std::string feature = "role=button name=" + FeatureExtractor::quoted(titleCase(trimmed)) + " in=main";
  auto results = loaded->predictTopK(feature, k);
  if (!results) {
    Log::error(kTag, "scoreQueryIntent failed: " + results.error());
    return {};
  }
  std::vector<Prediction> predictions;
  predictions.reserve(results->size());
  for (const ClassificationResult& result : *results) predictions.push_back({result.label, result.confidence});
  return predictions;
}

std::optional<std::string> DOMClassifierHost::toolFeatureString(const json& tool) {
  if (!tool.is_object()) return std::nullopt;
  std::string role = textOf(tool, "type").value_or("");
  if (role.empty()) {
    std::string signature = textOf(tool, "signature").value_or("");
    // In "role=link label=Home" the space is at 9, so 4 characters are taken: "link". Without a
    // space, npos minus 5 still exceeds what is left and substr takes the rest. "role= label=Home"
    // gives an empty role and thus no feature.
    if (signature.starts_with("role=")) role = signature.substr(5, signature.find(' ', 5) - 5);
  }
  if (role.empty()) return std::nullopt;
  // Maps HTML tag names to accessibility roles, whether the role came from the type or from the
  // signature.
  if (role == "input" || role == "textarea")
    role = "textbox";
  else if (role == "select")
    role = "combobox";

  std::string label = textOf(tool, "label").value_or("");
  std::string name(base::trimmedUnicodeWhiteSpace(label));
  if (name.empty()) return std::nullopt;
  // Trimming comes before the limit, so outer blanks do not use up the 60 characters. A name of 60
  // is kept whole; one of 61 becomes 59 and an ellipsis.
  std::string feature = "role=" + role + " name=" + FeatureExtractor::quoted(FeatureExtractor::limited(name, 60));

  if (auto container = textOf(tool, "container"); container && !container->empty()) {
    std::string in = containerPart(*container);
    if (!in.empty()) feature += " in=" + in;
  }
  return feature;
}

void DOMClassifierHost::classifyTools(const json& tools, std::string_view source) {
  if (!tools.is_array() || tools.empty()) return;
  auto loaded = classifier();
  if (!loaded) return;

  // Both lists grow together, after every check on a tool has passed, so result i belongs to
  // names[i].
  std::vector<std::string> names, features;
  for (const json& tool : tools) {
    if (!tool.is_object()) continue;
    std::string name = textOf(tool, "name").value_or("");
    if (name.empty()) continue;
    auto feature = toolFeatureString(tool);
    if (!feature) continue;
    names.push_back(std::move(name));
    features.push_back(std::move(*feature));
  }
  if (features.empty()) return;

  std::string where = "classify[" + std::string(source) + " dom]";
  auto start = Clock::now();
  auto results = loaded->predictBatch(features);
  if (!results) {
    Log::error(kTag, where + " predictBatch failed: " + results.error());
    return;
  }
  double ms = millisSince(start);
  Predictions predictions;
  std::unordered_map<std::string, int> perLabel;
  int low = 0;
  for (size_t i = 0; i < results->size(); ++i) {
    const ClassificationResult& result = (*results)[i];
    // Tools sharing a name overwrite each other, so the last one in the scan decides, while the
    // counts below include each of them.
    predictions[names[i]] = {result.label, result.confidence};
    ++perLabel[result.label];
    if (result.confidence < kLowConfidence) ++low;
  }
  size_t n = results->size();
  replaceToolPredictions(std::move(predictions));
  Log::info(kTag, where + " n=" + std::to_string(n) + " in " + fixed(ms, 1) + "ms (" +
                      fixed(ms / double(std::max<size_t>(n, 1)), 2) + "ms/el) low<0.45=" + std::to_string(low) + " [" +
                      tally(perLabel, 5) + "]");
}

void DOMClassifierHost::observe(const json& nodes, std::string_view source) {
  if (nodes.is_array() && nodes.empty()) return;
  std::string where(source);
  auto decoded = decodeAXNodes(nodes);
  if (!decoded) {
    Log::error(kTag, "observe[" + where + "] decode failed: " + decoded.error());
    return;
  }

  std::vector<AXNode> kept;
  kept.reserve(decoded->size());
  // Views into the kept nodes, which the reservation keeps in place.
  std::unordered_set<std::string_view> seen;
  for (AXNode& node : *decoded) {
    // The first node with an id wins and later ones are dropped. Nodes without an id cannot be
    // compared and are all kept.
    if (node.nodeId && seen.contains(*node.nodeId)) continue;
    kept.push_back(std::move(node));
    // The view is taken from the stored node, since the loop's node has just been moved from.
    if (kept.back().nodeId) seen.insert(*kept.back().nodeId);
  }

  auto extractStart = Clock::now();
  auto candidates = FeatureExtractor::extractAll(kept);
  double extractMs = millisSince(extractStart);
  std::unordered_map<std::string, int> perRole;
  for (const auto& candidate : candidates) {
    const auto& role = candidate.node.role;
    ++perRole[role && role->value ? role->value->asString() : "?"];
  }
  // Logged before the classifier is asked for, so the node and candidate counts appear even when
  // nothing can be classified.
  Log::info(kTag, "observe[" + where + "] nodes=" + std::to_string(kept.size()) +
                      " candidates=" + std::to_string(candidates.size()) + " extract=" + fixed(extractMs, 1) + "ms [" +
                      tally(perRole, 6) + "]");

  auto loaded = classifier();
  if (candidates.empty() || !loaded) return;
  std::vector<std::string> features;
  features.reserve(candidates.size());
  // One feature per candidate in the same order, which is what lets results[i] be matched with
  // candidates[i] below.
  for (const auto& candidate : candidates) features.push_back(candidate.feature);
  auto start = Clock::now();
  auto results = loaded->predictBatch(features);
  if (!results) {
    Log::error(kTag, "classify[" + where + "] predictBatch failed: " + results.error());
    return;
  }
  double ms = millisSince(start);
  Predictions predictions;
  std::unordered_map<std::string, int> perLabel;
  float confidenceSum = 0;
  int low = 0, high = 0;
  for (size_t i = 0; i < results->size(); ++i) {
    const ClassificationResult& result = (*results)[i];
    const auto& id = candidates[i].node.nodeId;
    // A candidate without an id cannot be looked up later, so it stays out of the map but still
    // counts in the statistics.
    if (id && !id->empty()) predictions[*id] = {result.label, result.confidence};
    ++perLabel[result.label];
    confidenceSum += result.confidence;
    if (result.confidence < kLowConfidence) ++low;
    if (result.confidence > kHighConfidence) ++high;
  }
  size_t n = results->size();
  double perElement = double(std::max<size_t>(n, 1));
  replaceFeaturePredictions(std::move(predictions));
  Log::info(kTag, "classify[" + where + "] n=" + std::to_string(n) + " in " + fixed(ms, 1) + "ms (" +
                      fixed(ms / perElement, 2) + "ms/el) avgConf=" + fixed(confidenceSum / perElement, 3) +
                      " high>0.85=" + std::to_string(high) + " low<0.45=" + std::to_string(low) + " [" +
                      tally(perLabel, 5) + "]");
}

}  // namespace vexa
