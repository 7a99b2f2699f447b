/*
 * Loads an embedding model, a tokenizer, class labels and one centroid per label, then ranks the
 * labels for a text by dot product. load is the gate: it hands out an object only once the
 * sequence length fits the model and labels and centroids agree in number, and the predicting
 * methods index on the strength of that. A prediction runs tokenIds, embedding and scores in this
 * order; predict keeps the best row, predictTopK sorts the rows, and predictBatch runs predict
 * once per text on a pool.
 */
#include "filter/dom_classifier.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "base/file_util.h"
#include "base/json.h"
#include "compute/kernels.h"
#include "compute/worker_pool.h"
#include "filter/dom_element_model.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// One entry that is not a string fails the whole file. An entry's position is its class's row
// number in the centroids, so the order of the file is kept and duplicates stay. An empty array
// passes here and is stopped by the count checks in load.
Result<std::vector<std::string>> readLabels(const fs::path& path) {
  auto text = base::readFile(path);
  if (!text) return Error{"cannot read " + path.string()};
  auto labels = base::parseJson(*text);
  if (!labels || !labels->is_array()) return Error{path.string() + " is not a JSON array of strings"};
  std::vector<std::string> out;
  out.reserve(labels->size());
  for (const json& label : *labels) {
    if (!label.is_string()) return Error{path.string() + " is not a JSON array of strings"};
    out.push_back(label.get<std::string>());
  }
  return out;
}

}  // namespace

DOMClassifier::DOMClassifier(std::unique_ptr<DOMElementModel> model, BPETokenizer tokenizer)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)) {}

DOMClassifier::~DOMClassifier() = default;

Result<std::unique_ptr<DOMClassifier>> DOMClassifier::load(const fs::path& modelPath, const fs::path& vocabPath,
                                                           const fs::path& centroidsPath, const fs::path& labelsPath,
                                                           int64_t seqLen) {
  // 1. The model, as it is: there is nothing to compile.
  auto model = DOMElementModel::load(modelPath);
  if (!model) return Error{model.error()};
  // tokenIds makes every input exactly seqLen ids long, so this one check keeps all later inputs
  // within the model's positions.
  if (seqLen < 1 || seqLen > (*model)->inputLength())
    return Error{"sequence length " + std::to_string(seqLen) + " is outside the model's 1 to " +
                 std::to_string((*model)->inputLength()) + " positions"};

  // 2. Tokenizer, labels, centroids, in that order.
  auto tokenizer = BPETokenizer::load(vocabPath);
  if (!tokenizer) return Error{tokenizer.error()};
  // The constructor is private, which rules out std::make_unique. From here on an early return
  // destroys the half-filled object, so a caller gets a complete classifier or an error.
  std::unique_ptr<DOMClassifier> classifier(new DOMClassifier(std::move(*model), std::move(*tokenizer)));
  // Read from the member, because the local tokenizer has been moved from.
  classifier->padID_ = classifier->tokenizer_.padID();
  classifier->seqLen_ = seqLen;
  auto labels = readLabels(labelsPath);
  if (!labels) return Error{labels.error()};
  classifier->labels_ = std::move(*labels);
  auto centroids = readCentroids(centroidsPath);
  if (!centroids) return Error{centroids.error()};
  classifier->centroids_ = std::move(*centroids);

  // 3. One label per row.
  const Centroids& rows = classifier->centroids_;
  // This has to be tested apart from the count: no rows and no labels would compare equal, and
  // predict would then read labels_[0] of an empty list.
  if (rows.rows == 0) return ClassifierError::invalidCentroids("centroids file is empty");
  if (rows.rows != classifier->labels_.size())
    return ClassifierError::mismatchedShapes("centroids count (" + std::to_string(rows.rows) + ") != labels count (" +
                                             std::to_string(classifier->labels_.size()) + ")");
  return classifier;
}

// With a seqLen of 128, a text of 5 ids gets 123 pad ids appended, and one of 200 ids loses its
// last 72.
std::vector<int32_t> DOMClassifier::tokenIds(std::string_view text) const {
  std::vector<int32_t> ids = tokenizer_.encode(text);
  ids.resize(static_cast<size_t>(seqLen_), padID_);
  return ids;
}

Result<std::vector<float>> DOMClassifier::embedding(std::string_view text, const compute::Workers& pool) const {
  std::vector<int32_t> ids = tokenIds(text);
  auto output = model_->embed(ids.data(), static_cast<int>(ids.size()), pool);
  if (!output) return ClassifierError::predictionFailed(output.error());
  const size_t wanted = centroids_.columns;
  // scores reads one value per centroid column, so a shorter embedding is refused here. A longer
  // one is cut to its leading values, which also makes the returned embedding as long as embedDim
  // says.
  if (output->size() < wanted)
    return ClassifierError::predictionFailed("the model gives " + std::to_string(output->size()) +
                                             " embedding values, the centroids have " + std::to_string(wanted));
  output->resize(wanted);
  return output;
}

// The embedding must hold at least as many values as the centroids have columns; embedding() sees
// to that.
std::vector<float> DOMClassifier::scores(const std::vector<float>& embedding) const {
  std::vector<float> out(centroids_.rows);
  for (size_t row = 0; row < centroids_.rows; ++row)
    out[row] = compute::dot(embedding.data(), centroids_.row(row), static_cast<int>(centroids_.columns));
  return out;
}

Result<ClassificationResult> DOMClassifier::predict(std::string_view text) const {
  return predict(text, compute::Workers());
}

Result<ClassificationResult> DOMClassifier::predict(std::string_view text, const compute::Workers& pool) const {
  auto vector = embedding(text, pool);
  if (!vector) return Error{vector.error()};
  std::vector<float> all = scores(*vector);
  size_t best = 0;
  // Starting below every finite score lets a negative one win. The strict comparison keeps the
  // lowest row when scores are equal, the same choice predictTopK makes.
  float bestScore = -INFINITY;
  for (size_t row = 0; row < all.size(); ++row)
    if (all[row] > bestScore) {
      best = row;
      bestScore = all[row];
    }
  // The scores are already computed, so the embedding can be moved out instead of copied.
  return ClassificationResult{labels_[best], bestScore, std::move(*vector)};
}

Result<std::vector<ClassificationResult>> DOMClassifier::predictTopK(std::string_view text, int64_t k) const {
  auto vector = embedding(text, compute::Workers());
  if (!vector) return Error{vector.error()};
  std::vector<float> all = scores(*vector);
  std::vector<size_t> order(all.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts row numbers, not scores, so that a score still leads to its label; stability keeps equal
  // scores in row order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return all[a] > all[b]; });
  // With 4 classes, a k of 10 keeps 4, and a k of 0 or -3 keeps 1. The first entry exists because
  // load refuses a classifier without rows.
  const size_t kept = static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(k, static_cast<int64_t>(all.size()))));
  std::vector<ClassificationResult> results;
  results.reserve(kept);
  for (size_t i = 0; i < kept; ++i) results.push_back({labels_[order[i]], all[order[i]], *vector});
  return results;
}

Result<std::vector<ClassificationResult>> DOMClassifier::predictBatch(const std::vector<std::string>& texts) const {
  return predictBatch(texts, compute::Workers());
}

Result<std::vector<ClassificationResult>> DOMClassifier::predictBatch(const std::vector<std::string>& texts,
                                                                      const compute::Workers& pool) const {
  // Texts go to the threads whole: one short text's pass is too small to split.
  std::vector<std::optional<Result<ClassificationResult>>> each(texts.size());
  // Each index is written by one iteration and the vector never grows, so the slots need no lock.
  // The optional is the empty state of a slot before its text is done.
  pool.parallelFor(texts.size(), 1, [&](size_t begin, size_t end) {
    compute::Workers caller(1);
    for (size_t i = begin; i < end; ++i) each[i] = predict(texts[i], caller);
  });
  std::vector<ClassificationResult> results;
  results.reserve(texts.size());
  for (auto& result : each) {
    // The slots are read in text order, so the error reported is that of the lowest failing index,
    // whichever thread failed first.
    if (!*result) return Error{result->error()};
    results.push_back(std::move(result->value()));
  }
  return results;
}

}  // namespace vexa
