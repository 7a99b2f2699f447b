#include "embedding/embedding_engine.h"

#include <chrono>
#include <filesystem>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "embedding/embed_callbacks.h"
#include "plim/plim.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The bundled folder wins over the one in the support folder. A folder counts only if it holds
// tokenizer.json, so an empty one is passed over.
std::optional<fs::path> findModelFolder() {
  for (const fs::path& folder : {base::bundleResourcesDir() / "embedding_gemma",
                                 base::supportDir() / "models" / "embedding_gemma"}) {
    std::error_code ec;
    if (!folder.empty() && fs::exists(folder / "tokenizer.json", ec)) return folder;
  }
  return std::nullopt;
}

}  // namespace

EmbeddingEngine::EmbeddingEngine() = default;

// Members initialise in declaration order, and ready_ comes before testEmbedder_, so embedder is
// tested before it is moved from. Swapping the declarations would break this.
EmbeddingEngine::EmbeddingEngine(Embedder embedder) : ready_(static_cast<bool>(embedder)), testEmbedder_(std::move(embedder)) {}

EmbeddingEngine::~EmbeddingEngine() {
  // Label writes still queued finish before the database closes.
  queue_.drain();
  if (ready_ && !testEmbedder_) vexa_embed_free();
  closeLabelCache();
}

void EmbeddingEngine::load() {
  if (ready_) return;
  if (testEmbedder_) {
    ready_ = true;
    return;
  }
  auto folder = findModelFolder();
  if (!folder) {
    Log::info("embedding", "embedding_gemma/ not found — embedding disabled");
    return;
  }
  registerForwardPass();
  if (!vexa_embed_init(folder->c_str())) {
    Log::error("embedding", "Failed to initialize embedding model");
    return;
  }
  // Set before ready_, so a thread that sees ready() true also sees the finished path.
  modelFolder_ = *folder;
  ready_ = true;
  Log::info("embedding", "Model loaded (CoreML/ANE EmbeddingGemma, " + std::to_string(dims) + "-dim)");
  // Runs on the queue because the label cache belongs to it, and waits, so the cache has been
  // opened by the time load() returns.
  queue_.sync([&] { openLabelCache(); });
}

std::filesystem::path EmbeddingEngine::modelFolder() const { return ready_ ? modelFolder_ : fs::path(); }

std::string EmbeddingEngine::modelIdentity() {
  // Room for 64 characters and the terminating zero.
  char identity[65];
  return vexa_embed_identity(identity) ? std::string(identity) : std::string();
}

std::string EmbeddingEngine::truncate(const std::string& text) { return base::graphemePrefix(text, embedInputCap); }

// Does no queueing of its own: embed() calls it on the queue, embedDirect() on the caller's
// thread. A count of zero or less from the library means no vector.
std::optional<Embedding> EmbeddingEngine::computeOne(const std::string& cut) {
  if (!ready_) return std::nullopt;
  if (testEmbedder_) return testEmbedder_(cut);
  Embedding out(dims, 0.0f);
  int32_t n = vexa_embed_compute(cut.c_str(), out.data(), dims);
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<Embedding> EmbeddingEngine::embed(const std::string& text) {
  std::string cut = truncate(text);
  return queue_.sync([&] { return computeOne(cut); });
}

std::optional<Embedding> EmbeddingEngine::embedDirect(const std::string& text) { return computeOne(truncate(text)); }

// The answer has one entry per text, in the same order, with failed texts left empty.
std::vector<std::optional<Embedding>> EmbeddingEngine::embedBatch(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  std::vector<std::string> cuts;
  cuts.reserve(texts.size());
  for (const auto& text : texts) cuts.push_back(truncate(text));
  // Taken before queueing, so waitMs shows how long the batch stood behind other work, apart from
  // its own run time.
  auto waitStart = Clock::now();
  return queue_.sync([&] {
    long long waitMs = millisSince(waitStart);
    const size_t n = cuts.size();
    std::vector<std::optional<Embedding>> results(n);
    // Checked on the queue, since a shutdown() queued earlier may have freed the model while this
    // batch waited.
    if (!ready_) return results;
    size_t totalChars = 0, maxChars = 0;
    for (const auto& cut : cuts) {
      size_t chars = base::graphemeCount(cut);
      totalChars += chars;
      maxChars = std::max(maxChars, chars);
    }
    Log::info("embed-batch", "enter n=" + std::to_string(n) + " totalChars=" + std::to_string(totalChars) +
                                 " maxChars=" + std::to_string(maxChars) + " waitMs=" + std::to_string(waitMs));

    auto t0 = Clock::now();
    // The zero fill matters: a row nobody writes stays zero, which is how a failed text is
    // recognised below.
    std::vector<float> buffer(n * dims, 0.0f);
    std::vector<const char*> pointers;
    // These pointers borrow from cuts, which stays alive because sync() holds the caller until the
    // batch is done.
    for (const auto& cut : cuts) pointers.push_back(cut.c_str());
    auto t1 = Clock::now();
    int32_t rc;
    if (testEmbedder_) {
      rc = 0;
      for (size_t i = 0; i < n; ++i)
        if (auto vector = testEmbedder_(cuts[i]); vector && vector->size() == static_cast<size_t>(dims)) {
          std::copy(vector->begin(), vector->end(), buffer.begin() + i * dims);
          ++rc;
        }
    } else {
      rc = vexa_embed_compute_batch(pointers.data(), static_cast<int32_t>(n), buffer.data(), dims);
    }
    Log::info("embed-batch", "native call n=" + std::to_string(n) + " returned=" + std::to_string(rc) +
                                 " callMs=" + std::to_string(millisSince(t1)) +
                                 " totalMs=" + std::to_string(millisSince(t0)));
    if (rc < 0) return results;
    for (size_t i = 0; i < n; ++i) {
      const float* row = buffer.data() + i * dims;
      // A row starting with eight zeros counts as unfilled. If the second of three texts fails,
      // the row at float 768 is still zero and results[1] stays empty, while the other two keep
      // their places.
      if (std::all_of(row, row + 8, [](float v) { return v == 0.0f; })) continue;
      results[i] = Embedding(row, row + dims);
    }
    return results;
  });
}

void EmbeddingEngine::shutdown() {
  // Being on the serial queue, this runs after the embeds queued before it, so the model is not
  // freed under them.
  queue_.sync([&] {
    if (ready_) {
      if (!testEmbedder_) vexa_embed_free();
      ready_ = false;
    }
    closeLabelCache();
  });
}

}  // namespace vexa
