#include "plim/embedder.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

#include "base/utf8.h"
#include "plim/plim.h"
#include "plim/tokenizer.h"

namespace plim {
namespace {

constexpr int32_t kDim = 768;
constexpr int32_t kSeqLen = 512;

std::mutex readyMutex;
bool readyFlag = false;  // guarded by readyMutex

std::mutex passMutex;
std::optional<vexa_forward_pass> registeredPass;  // guarded by passMutex

// A copy, so the call out runs without the lock.
std::optional<vexa_forward_pass> forwardPass() {
  std::lock_guard lock(passMutex);
  return registeredPass;
}

// Stored once by the first successful initialisation and never replaced, so
// readers need no lock. The holder lives as long as the process and stays
// reachable from here, so leak checking sees it as in use.
std::atomic<const std::shared_ptr<Tokenizer>*> storedTokenizer{nullptr};

bool isValidText(const char* text) { return text && vexa::base::isValidUtf8(text); }

void writeLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// A prefix narrower than the model is scaled back to unit length; the full
// width is passed on as the model gave it.
int32_t shapeOutput(const std::vector<float>& embedding, float* dest, int32_t dim) {
  int32_t n = std::min(dim, kDim);
  if (dim < kDim) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += embedding[i] * embedding[i];
    float norm = sum > 0.0f ? std::sqrt(sum) : 1.0f;
    for (int32_t i = 0; i < n; ++i) dest[i] = sum > 0.0f ? embedding[i] / norm : embedding[i];
  } else {
    std::copy(embedding.begin(), embedding.begin() + n, dest);
  }
  return n;
}

vexa::Result<void> initialise(const char* modelDir) {
  std::string path = std::string(modelDir) + "/tokenizer.json";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return vexa::Error{"embed: tokenizer.json not found at " + path};
  auto tokenizer = Tokenizer::fromFile(path);
  if (!tokenizer) return vexa::Error{"embed: tokenizer load: " + tokenizer.error()};
  (*tokenizer)->setTruncation(kSeqLen);
  (*tokenizer)->setPadding(kSeqLen, 0);
  auto pass = forwardPass();
  if (!pass) return vexa::Error{"embed: no forward pass registered"};
  if (int32_t rc = pass->init(modelDir); rc != 0)
    return vexa::Error{"embed: vexa_coreml_embed_init rc=" + std::to_string(rc)};
  int32_t dim = pass->dim();
  int32_t seq = pass->seq_len();
  if (dim != kDim || seq != kSeqLen)
    return vexa::Error{"embed: model shape mismatch (dim=" + std::to_string(dim) + " seq=" + std::to_string(seq) +
                       ", want 768/512)"};
  const std::shared_ptr<Tokenizer>* expected = nullptr;
  auto* fresh = new std::shared_ptr<Tokenizer>(std::move(*tokenizer));
  if (!storedTokenizer.compare_exchange_strong(expected, fresh)) delete fresh;
  std::lock_guard lock(readyMutex);
  readyFlag = true;
  return {};
}

}  // namespace

bool plimEmbedderReady() {
  {
    std::lock_guard lock(readyMutex);
    if (!readyFlag) return false;
  }
  if (storedTokenizer.load() == nullptr) return false;
  auto pass = forwardPass();
  return pass && pass->is_ready() != 0;
}

std::variant<std::vector<float>, std::string> plimEmbedText(const std::string& text) {
  if (!plimEmbedderReady()) return std::string("embed engine not initialised");
  auto encoding = (*storedTokenizer.load())->encode(text);
  if (!encoding) return "embed: tokenize failed: " + encoding.error();
  const auto& ids = encoding->ids;
  const auto& mask = encoding->attentionMask;
  if (ids.size() != kSeqLen || mask.size() != kSeqLen)
    return "embed: tokenizer returned len " + std::to_string(ids.size()) + "/" + std::to_string(mask.size()) +
           ", want " + std::to_string(kSeqLen);
  auto pass = forwardPass();
  if (!pass) return std::string("embed engine not initialised");
  std::vector<float> out(kDim, 0.0f);
  if (int32_t rc = pass->run(ids.data(), kSeqLen, mask.data(), kSeqLen, out.data(), kDim); rc != 0)
    return "embed: vexa_coreml_embed_run failed rc=" + std::to_string(rc);
  return out;
}

}  // namespace plim

extern "C" {

void vexa_embed_register_forward_pass(const vexa_forward_pass* pass) {
  bool whole = pass && pass->init && pass->dim && pass->seq_len && pass->is_ready && pass->run;
  std::lock_guard lock(plim::passMutex);
  plim::registeredPass = whole ? std::optional(*pass) : std::nullopt;
}

bool vexa_embed_init(const char* model_dir) {
  if (!plim::isValidText(model_dir)) return false;
  if (plim::plimEmbedderReady()) return true;
  auto done = plim::initialise(model_dir);
  if (!done) plim::writeLine("vexa_embed_init failed: " + done.error());
  return done.ok();
}

int32_t vexa_embed_compute(const char* text, float* out, int32_t dim) {
  if (!text || !out || dim <= 0 || !plim::isValidText(text)) return 0;
  auto embedding = plim::plimEmbedText(text);
  if (auto* message = std::get_if<std::string>(&embedding)) {
    plim::writeLine("vexa_embed_compute: " + *message);
    return 0;
  }
  return plim::shapeOutput(std::get<std::vector<float>>(embedding), out, dim);
}

int32_t vexa_embed_compute_batch(const char* const* texts, int32_t count, float* out, int32_t dim) {
  if (dim <= 0 || count <= 0 || !texts || !out || !plim::plimEmbedderReady()) return -1;
  std::fill(out, out + static_cast<size_t>(count) * dim, 0.0f);
  int32_t done = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!plim::isValidText(texts[i])) continue;
    auto embedding = plim::plimEmbedText(texts[i]);
    if (auto* message = std::get_if<std::string>(&embedding)) {
      plim::writeLine("vexa_embed_compute_batch[" + std::to_string(i) + "]: " + *message);
      continue;
    }
    plim::shapeOutput(std::get<std::vector<float>>(embedding), out + static_cast<size_t>(i) * dim, dim);
    ++done;
  }
  return done;
}

void vexa_embed_free(void) {
  std::lock_guard lock(plim::readyMutex);
  plim::readyFlag = false;
}

}
