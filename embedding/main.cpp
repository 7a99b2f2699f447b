// vexa-embed: embeds texts with the on-device model and prints each vector
// as one line of floats.
//   vexa-embed [--model DIR] TEXT...
// Without --model the model is sought where the application looks for it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "embedding/embed_callbacks.h"
#include "embedding/embedding_engine.h"
#include "plim/plim.h"

int main(int argc, char** argv) {
  std::vector<std::string> texts;
  const char* modelDir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc)
      modelDir = argv[++i];
    else
      texts.emplace_back(argv[i]);
  }
  if (texts.empty()) {
    std::fprintf(stderr, "usage: vexa-embed [--model DIR] TEXT...\n");
    return 2;
  }
  vexa::registerForwardPass();
  if (modelDir && !vexa_embed_init(modelDir)) return 1;
  vexa::EmbeddingEngine engine;
  if (!modelDir) {
    engine.load();
    if (!engine.ready()) {
      std::fprintf(stderr, "vexa-embed: no embedding model (see /tmp/vexa.log)\n");
      return 1;
    }
  }
  for (const auto& text : texts) {
    std::vector<float> out(vexa::EmbeddingEngine::dims);
    std::string cut = vexa::EmbeddingEngine::truncate(text);
    if (vexa_embed_compute(cut.c_str(), out.data(), static_cast<int32_t>(out.size())) <= 0) return 1;
    for (size_t i = 0; i < out.size(); ++i) std::printf(i ? " %.8g" : "%.8g", out[i]);
    std::printf("\n");
  }
  return 0;
}
