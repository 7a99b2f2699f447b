#pragma once
// The embedder as the code index calls it. It is the library embedder;
// tests stand a deterministic one in, since real weights are the user's.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plim {

using EmbedResult = std::variant<std::vector<float>, std::string>;

struct IndexEmbedder {
  std::function<bool()> ready;
  std::function<EmbedResult(const std::string&)> embed;
};

bool indexEmbedderReady();
EmbedResult indexEmbedText(const std::string& text);

// nullopt restores the library embedder.
void setIndexEmbedderForTesting(std::optional<IndexEmbedder> embedder);

}  // namespace plim
