#pragma once
// Names the class of a page element from its feature text: the text's token
// ids, padded or cut to a fixed length, go through the element model, and the
// class whose centroid has the largest dot product with the embedding wins,
// that product being the confidence. Everything is read at construction and
// never changed, so any number of threads may predict at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "filter/bpe_tokenizer.h"
#include "filter/centroids_file.h"
#include "filter/classifier_error.h"

namespace vexa {

class DOMElementModel;
namespace compute {
class Workers;
}

struct ClassificationResult {
  std::string label;
  float confidence = 0.0f;
  std::vector<float> embedding;
};

class DOMClassifier {
 public:
  // The four files of a classifier folder.
  static constexpr const char* modelFileName = "dom-element-v8tv2.safetensors";
  static constexpr const char* vocabFileName = "vocab.json";
  static constexpr const char* centroidsFileName = "centroids.npy";
  static constexpr const char* labelsFileName = "labels.json";
  static constexpr int64_t defaultSeqLen = 128;

  // Any file that cannot be used fails the whole construction: with the
  // tokenizer's BPEError, ClassifierError for the centroids and the label
  // count, or the reader's message.
  static Result<std::unique_ptr<DOMClassifier>> load(const std::filesystem::path& model,
                                                     const std::filesystem::path& vocab,
                                                     const std::filesystem::path& centroids,
                                                     const std::filesystem::path& labels,
                                                     int64_t seqLen = defaultSeqLen);
  ~DOMClassifier();

  // Failures are ClassifierError::predictionFailed.
  Result<ClassificationResult> predict(std::string_view text) const;
  // The max(1, min(k, classes)) best, best first; equal scores in row order.
  Result<std::vector<ClassificationResult>> predictTopK(std::string_view text, int64_t k) const;
  // One result per text in order, the texts spread over the pool's threads;
  // the first failure fails the batch.
  Result<std::vector<ClassificationResult>> predictBatch(const std::vector<std::string>& texts) const;
  Result<std::vector<ClassificationResult>> predictBatch(const std::vector<std::string>& texts, const compute::Workers& pool) const;

  // The model's input for a text: its token ids, padded with padID or cut to seqLen.
  std::vector<int32_t> tokenIds(std::string_view text) const;

  const std::vector<std::string>& labels() const { return labels_; }
  int64_t seqLen() const { return seqLen_; }
  int64_t embedDim() const { return static_cast<int64_t>(centroids_.columns); }
  int32_t padID() const { return padID_; }

 private:
  DOMClassifier(std::unique_ptr<DOMElementModel> model, BPETokenizer tokenizer);
  Result<ClassificationResult> predict(std::string_view text, const compute::Workers& pool) const;
  Result<std::vector<float>> embedding(std::string_view text, const compute::Workers& pool) const;
  std::vector<float> scores(const std::vector<float>& embedding) const;

  std::unique_ptr<DOMElementModel> model_;
  BPETokenizer tokenizer_;
  Centroids centroids_;
  std::vector<std::string> labels_;
  int64_t seqLen_ = defaultSeqLen;
  int32_t padID_ = 0;
};

}  // namespace vexa
