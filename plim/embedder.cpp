#include "plim/embedder.h"

#include "plim/plim.h"

// Placeholder until the embedder lands: never ready.
namespace plim {

bool plimEmbedderReady() { return false; }

std::variant<std::vector<float>, std::string> plimEmbedText(const std::string&) {
  return std::string("embedder not ready");
}

}  // namespace plim

extern "C" {
bool vexa_embed_init(const char*) { return false; }
int32_t vexa_embed_compute(const char*, float*, int32_t) { return 0; }
int32_t vexa_embed_compute_batch(const char* const*, int32_t, float*, int32_t) { return -1; }
void vexa_embed_free(void) {}
}
