#pragma once
// Sentence embeddings on the device: 768 floats, L2-normalised, compared by
// dot product. Every model run happens on the engine's serial queue.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"

namespace vexa {

using Embedding = std::vector<float>;

class EmbeddingEngine {
 public:
  static EmbeddingEngine& shared();

  static constexpr int dims = 768;
  static constexpr int embedInputCap = 128;

  void load();
  bool ready() const { return ready_.load(); }
  // The text's first embedInputCap user-perceived characters.
  static std::string truncate(const std::string& text);
  // User-perceived characters (extended grapheme clusters).
  static size_t characterCount(const std::string& text);
  std::optional<Embedding> embed(const std::string& text);
  std::optional<Embedding> embedDirect(const std::string& text);
  std::vector<std::optional<Embedding>> embedBatch(const std::vector<std::string>& texts);
  void shutdown();

  // Tests stand a deterministic embedder in for the model; the engine then
  // counts as ready. Passing nullptr makes it not ready again.
  using TestEmbedder = std::function<std::optional<Embedding>(const std::string&)>;
  void setEmbedderForTesting(TestEmbedder embedder);

  // A separate engine for tests that need one of their own (a second start,
  // say); it shares the process's one model.
  static std::unique_ptr<EmbeddingEngine> makeForTesting();
  ~EmbeddingEngine();

 private:
  EmbeddingEngine();
  std::optional<Embedding> computeOne(const std::string& cut);

  base::SerialQueue queue_{"com.vexa.embedding"};
  std::atomic<bool> ready_{false};
  TestEmbedder testEmbedder_;  // set before use by tests, read on the queue
};

}  // namespace vexa
