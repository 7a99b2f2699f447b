#pragma once
// Sentence embeddings on the device: 768 floats, L2-normalised, compared by
// dot product. Every model run happens on the engine's serial queue.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/serial_queue.h"

struct sqlite3;

namespace vexa {

using Embedding = std::vector<float>;

class EmbeddingEngine {
 public:
  // What gives a (cut) text its vector in place of the model: tests make an
  // engine over a deterministic one, which counts as ready from the start.
  using Embedder = std::function<std::optional<Embedding>(const std::string&)>;

  // The model's engine, ready once load() finds the model.
  EmbeddingEngine();
  explicit EmbeddingEngine(Embedder embedder);
  ~EmbeddingEngine();
  EmbeddingEngine(const EmbeddingEngine&) = delete;
  EmbeddingEngine& operator=(const EmbeddingEngine&) = delete;

  static constexpr int dims = 768;
  static constexpr int embedInputCap = 128;

  // An engine over a stand-in embedder has it at once: load() readies it
  // again after a shutdown().
  void load();
  bool ready() const { return ready_.load(); }
  // The folder the model was loaded from, and what tells that model apart
  // from another; both empty until a load succeeds.
  std::filesystem::path modelFolder() const;
  static std::string modelIdentity();
  // The text's first embedInputCap user-perceived characters.
  static std::string truncate(const std::string& text);
  std::optional<Embedding> embed(const std::string& text);
  std::optional<Embedding> embedDirect(const std::string& text);
  std::vector<std::optional<Embedding>> embedBatch(const std::vector<std::string>& texts);
  void shutdown();

  // The label-embedding cache ("labels.db") and the tool table on top of it.
  using NamedText = std::pair<std::string, std::string>;  // (tool name, its text)
  // Replaces the tool table with the vectors of `tools` (only the names in
  // `scope` when given), embedding each text the cache does not hold yet.
  // Answers the table it installed: another call may replace the table at
  // any moment, so a caller scores against this answer, not a later read.
  std::map<std::string, Embedding> cacheToolEmbeddings(const std::vector<NamedText>& tools,
                           const std::optional<std::set<std::string>>& scope = std::nullopt);
  std::map<std::string, Embedding> toolEmbeddings();
  std::vector<std::pair<std::string, float>> topTools(const std::string& query, int limit,
                                                      const std::optional<std::set<std::string>>& within = std::nullopt);
  void clearToolEmbeddings();
  size_t labelCacheCount();
  // base::dot: over the shorter length.
  static float dot(const std::vector<float>& a, const std::vector<float>& b);

 private:
  std::optional<Embedding> computeOne(const std::string& cut);
  void openLabelCache();
  void persistLabels(const std::vector<std::pair<std::string, Embedding>>& labels);
  void closeLabelCache();

  base::SerialQueue queue_{"com.vexa.embedding"};
  std::atomic<bool> ready_{false};
  std::filesystem::path modelFolder_;  // written once, before ready_ is first set
  const Embedder testEmbedder_;        // given at construction, or none: the model's engine
  // These three live on queue_.
  std::map<std::string, Embedding> toolEmbeddings_;
  std::unordered_map<std::string, Embedding> labelCache_;
  ::sqlite3* labelDb_ = nullptr;
};

}  // namespace vexa
