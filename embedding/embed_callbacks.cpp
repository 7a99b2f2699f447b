// The forward pass that the code-index library's embedder calls back into:
// one loaded model in a slot, replaced whole by a later load, and passes that
// each hold their own reference to it.
#include "embedding/embed_callbacks.h"

#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "compute/worker_pool.h"
#include "embedding/gemma_encoder.h"
#include "plim/plim.h"

namespace vexa {
namespace {

// Every pass uses these fixed shapes: 512 token ids and 512 mask entries in, 768 floats out.
// Loading checks the model's width against kDim.
constexpr int32_t kDim = 768;
constexpr int32_t kSeqLen = 512;

struct EmbedState {
  std::unique_ptr<GemmaEncoder> model;
};

// Made on first use and never destroyed, so locking does not depend on the order of static
// construction or destruction.
std::mutex& slotMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::shared_ptr<const EmbedState> slot;  // guarded by slotMutex()

// The lock is held only while the pointer is copied, so passes run side by side and a load need
// not wait for them. A replaced model is freed when its last pass lets go.
std::shared_ptr<const EmbedState> currentState() {
  std::lock_guard lock(slotMutex());
  return slot;
}

// The kernels split only independent outputs across threads, so a pass on
// the caller alone gives the same bits.
compute::Workers callerOnly() { return compute::Workers::callerOnly(); }

// Answers 0 on success, 1 with no model loaded, 2 for a null pointer, 3 for wrong shapes and 5
// when the pass itself fails. out is written only on success.
int32_t runPass(const int32_t* ids, int32_t ids_len, const int32_t* mask, int32_t mask_len, float* out,
                int32_t out_len, const compute::Workers& pool) {
  auto state = currentState();
  if (!state) return 1;
  if (!ids || !mask || !out) return 2;
  // Lengths must match exactly: 300 ids are refused, not padded, because the model is told to read
  // kSeqLen entries from both arrays.
  if (ids_len != kSeqLen || mask_len != kSeqLen || out_len != kDim) {
    std::fprintf(stderr, "vexa_coreml_embed_run: bad shapes (ids=%d mask=%d out=%d, want 512/512/768)\n", ids_len,
                 mask_len, out_len);
    return 3;
  }
  auto embedding = state->model->embed(ids, mask, kSeqLen, pool);
  if (!embedding) {
    std::fprintf(stderr, "vexa_coreml_embed_run: %s\n", embedding.error().c_str());
    return 5;
  }
  std::copy(embedding->begin(), embedding->end(), out);
  return 0;
}

}  // namespace
}  // namespace vexa

extern "C" {

// The new model is loaded and checked in full before the slot is touched, so a failed load leaves
// an earlier model in service.
int32_t vexa_coreml_embed_init(const char* dir) {
  using namespace vexa;
  if (!dir) return 1;
  auto modelPath = std::filesystem::path(dir) / "model.safetensors";
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error; a path that cannot be examined
  // counts as not found.
  if (!std::filesystem::exists(modelPath, ec)) {
    std::fprintf(stderr, "vexa_coreml_embed_init: model.safetensors not found at %s\n", modelPath.c_str());
    return 2;
  }
  auto started = std::chrono::steady_clock::now();
  auto model = GemmaEncoder::load(dir);
  if (!model) {
    std::fprintf(stderr, "vexa_coreml_embed_init: %s\n", model.error().c_str());
    return 3;
  }
  // runPass copies the model's whole vector into a buffer checked only for kDim floats, so a wider
  // model has to be refused here.
  if ((*model)->outputDim() != kDim) {
    std::fprintf(stderr, "vexa_coreml_embed_init: model gives %d floats, want %d\n", (*model)->outputDim(), kDim);
    return 3;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  syslog(LOG_INFO, "vexa_coreml_embed_init: loaded %s in %.2fs", modelPath.filename().c_str(), seconds);
  auto state = std::make_shared<EmbedState>();
  state->model = std::move(*model);
  std::lock_guard lock(slotMutex());
  slot = std::move(state);
  return 0;
}

int32_t vexa_coreml_embed_dim(void) { return vexa::kDim; }

int32_t vexa_coreml_embed_seq_len(void) { return vexa::kSeqLen; }

int32_t vexa_coreml_embed_is_ready(void) { return vexa::currentState() ? 1 : 0; }

int32_t vexa_coreml_embed_run(const int32_t* ids, int32_t ids_len, const int32_t* mask, int32_t mask_len, float* out,
                              int32_t out_len) {
  // Default workers let this pass use several threads; the caller-only variants below pass
  // callerOnly() instead.
  return vexa::runPass(ids, ids_len, mask, mask_len, out, out_len, vexa::compute::Workers());
}

int32_t vexa_coreml_embed_run_on_caller(const int32_t* ids, int32_t ids_len, const int32_t* mask, int32_t mask_len,
                                        float* out, int32_t out_len) {
  return vexa::runPass(ids, ids_len, mask, mask_len, out, out_len, vexa::callerOnly());
}

int32_t vexa_coreml_embed_run_many_on_caller(int32_t count, const int32_t* ids, const int32_t* masks, int32_t seq_len,
                                             float* out, int32_t dim) {
  using namespace vexa;
  // One reference serves the whole batch, so all its texts go through the same model even if a
  // load replaces the slot meanwhile.
  auto state = currentState();
  if (!state) return 1;
  if (!ids || !masks || !out || count <= 0) return 2;
  if (seq_len != kSeqLen || dim != kDim) return 3;
  std::vector<GemmaEncoder::Input> inputs;
  // Texts are packed end to end: text 2 has its ids and mask at offset 1024, and its vector goes
  // to out at offset 1536. The inputs point into the caller's arrays without copying.
  for (int32_t j = 0; j < count; ++j)
    inputs.emplace_back(ids + static_cast<size_t>(j) * kSeqLen, masks + static_cast<size_t>(j) * kSeqLen);
  auto embeddings = state->model->embedMany(inputs, kSeqLen, callerOnly());
  // One failed text fails the batch, and nothing has been written to out by then.
  if (!embeddings) return 5;
  for (int32_t j = 0; j < count; ++j) std::copy((*embeddings)[j].begin(), (*embeddings)[j].end(), out + j * kDim);
  return 0;
}

}  // extern "C"

namespace vexa {

void registerForwardPass() {
  // Static storage keeps the table's address valid for the rest of the process, whenever the
  // library calls through it. The entries are positional and must follow the struct's field order.
  static constexpr vexa_forward_pass kForwardPass{vexa_coreml_embed_init, vexa_coreml_embed_dim,
                                                  vexa_coreml_embed_seq_len, vexa_coreml_embed_is_ready,
                                                  vexa_coreml_embed_run, vexa_coreml_embed_run_on_caller,
                                                  vexa_coreml_embed_run_many_on_caller};
  vexa_embed_register_forward_pass(&kForwardPass);
}

}  // namespace vexa
