#pragma once
// Sentence embeddings on the device: 768 floats, L2-normalised, compared by
// dot product. Every model run happens on the engine's serial queue.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

using Embedding = std::vector<float>;

class EmbeddingEngine {
 public:
  static EmbeddingEngine& shared();

  static constexpr int dims = 768;
  static constexpr int embedInputCap = 128;

  void load();
  bool ready() const { return ready_.load(); }
  static std::string truncate(const std::string& text);
  std::optional<Embedding> embed(const std::string& text);
  std::optional<Embedding> embedDirect(const std::string& text);
  std::vector<std::optional<Embedding>> embedBatch(const std::vector<std::string>& texts);
  void shutdown();

  // Tests stand a deterministic embedder in for the model; the engine then
  // counts as ready. Passing nullptr makes it not ready again.
  using TestEmbedder = std::function<std::optional<Embedding>(const std::string&)>;
  void setEmbedderForTesting(TestEmbedder embedder);

 private:
  EmbeddingEngine();
  std::atomic<bool> ready_{false};
  TestEmbedder testEmbedder_;
};

}  // namespace vexa
