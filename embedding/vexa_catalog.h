#pragma once
// The semantic catalogue that ships with the program: element signatures
// gathered from web sites, each with its embedding, in "vexa_catalog"
// (header.json, vectors.bin mapped into memory, meta.jsonl), made by the
// embedding model from the shipped rows (embedding/catalog_source.h). Any
// defect in the files disables it with one log line; everything else works
// without it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa {
namespace base {
class MappedFile;
}
class EmbeddingEngine;

class VexaCatalog {
 public:
  struct Row {
    std::string site;
    std::string signature;
    std::optional<std::string> hint;
  };

  static VexaCatalog& shared();
  VexaCatalog();
  ~VexaCatalog();
  VexaCatalog(const VexaCatalog&) = delete;
  VexaCatalog& operator=(const VexaCatalog&) = delete;

  // Once, at start-up, after the engine's load: with its model, from the
  // files made by that model beside it; without, from the resources folder.
  void load(EmbeddingEngine& engine);
  bool isReady() const { return isReady_.load(std::memory_order_acquire); }
  int64_t rows() const { return rows_; }
  int64_t dim() const { return dim_; }

  // The normalised mean of the k catalogue vectors nearest `vector` (the
  // embedding of `key`), remembered by key.
  std::optional<std::vector<float>> exemplarCenter(const std::string& key, const std::vector<float>& vector, int k);
  std::vector<std::pair<float, Row>> nearest(const std::vector<float>& vector, int k) const;
  static float dot(const std::vector<float>& a, const std::vector<float>& b);
  static std::vector<float> normalize(const std::vector<float>& vector);

  static constexpr size_t exemplarCacheCap = 32;
  size_t exemplarCacheSize();

 private:
  // Entries best first, or nothing when the catalogue cannot answer.
  std::optional<std::vector<int64_t>> rank(const std::vector<float>& unit, int k) const;
  const float* vector(int64_t row) const;
  void loadFolder(const std::filesystem::path& folder);

  int64_t rows_ = 0;
  int64_t dim_ = 0;
  std::unique_ptr<base::MappedFile> vectorsData_;
  std::vector<Row> meta_;
  std::atomic<bool> isReady_{false};

  std::mutex exemplarCacheLock_;
  std::map<std::string, std::vector<float>> exemplarCache_;  // guarded by exemplarCacheLock_
};

}  // namespace vexa
