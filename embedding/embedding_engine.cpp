#include "embedding/embedding_engine.h"

// Placeholder until the embedding engine lands: never ready unless a test
// stands an embedder in.
namespace vexa {

EmbeddingEngine::EmbeddingEngine() = default;

EmbeddingEngine& EmbeddingEngine::shared() {
  static auto* engine = new EmbeddingEngine;
  return *engine;
}

void EmbeddingEngine::load() {}

std::string EmbeddingEngine::truncate(const std::string& text) { return text; }

std::optional<Embedding> EmbeddingEngine::embed(const std::string& text) { return embedDirect(text); }

std::optional<Embedding> EmbeddingEngine::embedDirect(const std::string& text) {
  if (!ready_ || !testEmbedder_) return std::nullopt;
  return testEmbedder_(truncate(text));
}

std::vector<std::optional<Embedding>> EmbeddingEngine::embedBatch(const std::vector<std::string>& texts) {
  std::vector<std::optional<Embedding>> out;
  for (const auto& t : texts) out.push_back(embedDirect(t));
  return out;
}

void EmbeddingEngine::shutdown() { ready_ = false; }

void EmbeddingEngine::setEmbedderForTesting(TestEmbedder embedder) {
  testEmbedder_ = std::move(embedder);
  ready_ = static_cast<bool>(testEmbedder_);
}

}  // namespace vexa
