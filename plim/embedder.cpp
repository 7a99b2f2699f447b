#include "plim/embedder.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include "base/crypto.h"
#include "base/utf8.h"
#include "compute/worker_pool.h"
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

std::mutex identityMutex;
std::string modelIdentity;  // guarded by identityMutex

// The folder's regular files by name, size and modification time: a model
// replaced or edited in place reads as another.
std::string folderIdentity(const char* modelDir) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(modelDir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st{};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string entry = it->path().filename().string();
    entry.push_back('\0');
    entry += std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  vexa::base::Sha256 hash;
  for (const auto& entry : entries) hash.update(std::string_view(entry.data(), entry.size() + 1));
  return hash.finishHex();
}

using RunFn = int32_t (*)(const int32_t*, int32_t, const int32_t*, int32_t, float*, int32_t);

// One text through the stored tokenizer and `run` into out (768 floats); an
// error message on failure.
std::optional<std::string> embedInto(const std::string& text, RunFn run, float* out) {
  auto encoding = (*storedTokenizer.load())->encode(text);
  if (!encoding) return "embed: tokenize failed: " + encoding.error();
  const auto& ids = encoding->ids;
  const auto& mask = encoding->attentionMask;
  if (ids.size() != kSeqLen || mask.size() != kSeqLen)
    return "embed: tokenizer returned len " + std::to_string(ids.size()) + "/" + std::to_string(mask.size()) +
           ", want " + std::to_string(kSeqLen);
  if (int32_t rc = run(ids.data(), kSeqLen, mask.data(), kSeqLen, out, kDim); rc != 0)
    return "embed: vexa_coreml_embed_run failed rc=" + std::to_string(rc);
  return std::nullopt;
}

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
  // The compact form beside the model loads in a fraction of the JSON's time.
  auto tokenizer = Tokenizer::fromFile(path, std::string(modelDir) + "/tokenizer.json.cache");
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
  std::string identity = folderIdentity(modelDir);
  {
    std::lock_guard lock(identityMutex);
    modelIdentity = std::move(identity);
  }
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
  auto pass = forwardPass();
  if (!pass) return std::string("embed engine not initialised");
  std::vector<float> out(kDim, 0.0f);
  if (auto failure = embedInto(text, pass->run, out.data())) return std::move(*failure);
  return out;
}

namespace {

// Texts that share a pass over the weights.
constexpr size_t kTextsPerPass = 8;

}  // namespace

EmbedStream::EmbedStream(unsigned threads, size_t capacity)
    : capacity_(std::max<size_t>(capacity, kTextsPerPass)) {
  try {
    for (unsigned t = 0; t < std::max(1u, threads); ++t) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads only take longer; with none, finish() does the work.
  }
}

EmbedStream::~EmbedStream() { finish(); }

void EmbedStream::add(std::string text, float* out, uint8_t* embedded) {
  std::unique_lock lock(mutex_);
  // Without threads of its own the stream only drains in finish().
  if (!workers_.empty()) room_.wait(lock, [this] { return queue_.size() < capacity_; });
  queue_.push_back({std::move(text), out, embedded});
  if (queue_.size() >= kTextsPerPass) queued_.notify_one();
}

void EmbedStream::finish() {
  {
    std::lock_guard lock(mutex_);
    if (closed_ && workers_.empty()) return;
    closed_ = true;
  }
  queued_.notify_all();
  if (workers_.empty()) work();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

void EmbedStream::work() {
  auto pass = forwardPass();
  RunFn run = pass ? (pass->run_on_caller ? pass->run_on_caller : pass->run) : nullptr;
  const auto runMany = pass ? pass->run_many_on_caller : nullptr;
  std::vector<Pending> batch;
  std::vector<Pending*> encoded;
  std::vector<int32_t> ids, masks;
  std::vector<float> out;
  for (;;) {
    batch.clear();
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      // Whole passes while texts keep coming; at the end the rest spread
      // over the threads that are free, so none is left with a long tail
      // alone while the others wait.
      queued_.wait(lock, [this] { return closed_ || queue_.size() >= kTextsPerPass; });
      const size_t free = idle_--;
      if (queue_.empty()) return;
      const size_t take =
          closed_ ? std::clamp<size_t>((queue_.size() + free - 1) / free, 1, kTextsPerPass) : kTextsPerPass;
      for (size_t k = 0; k < take; ++k) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    room_.notify_all();
    for (auto& p : batch) {
      std::fill(p.out, p.out + kDim, 0.0f);
      *p.embedded = 0;
    }
    // A text that fails keeps its zeros; an embedder stopped meanwhile
    // fails every text after it.
    if (!run || !plimEmbedderReady()) continue;
    // The pass takes a core of the process's pool, so the job's threads
    // and every engine's loops together keep within the cores.
    const auto core = vexa::compute::Workers().leaseCore();
    ids.clear();
    masks.clear();
    encoded.clear();
    for (auto& p : batch) {
      auto encoding = (*storedTokenizer.load())->encode(p.text);
      if (!encoding || encoding->ids.size() != kSeqLen || encoding->attentionMask.size() != kSeqLen) continue;
      ids.insert(ids.end(), encoding->ids.begin(), encoding->ids.end());
      masks.insert(masks.end(), encoding->attentionMask.begin(), encoding->attentionMask.end());
      encoded.push_back(&p);
    }
    out.assign(encoded.size() * kDim, 0.0f);
    if (runMany && !encoded.empty() &&
        runMany(static_cast<int32_t>(encoded.size()), ids.data(), masks.data(), kSeqLen, out.data(), kDim) == 0) {
      for (size_t j = 0; j < encoded.size(); ++j) {
        std::copy_n(out.begin() + static_cast<ptrdiff_t>(j * kDim), kDim, encoded[j]->out);
        *encoded[j]->embedded = 1;
      }
      continue;
    }
    // One by one, so each text fails or succeeds on its own.
    for (auto& p : batch) {
      if (!embedInto(p.text, run, p.out))
        *p.embedded = 1;
      else
        std::fill(p.out, p.out + kDim, 0.0f);
    }
  }
}

EmbeddedTexts plimEmbedTexts(const std::vector<std::string>& texts, unsigned threads) {
  EmbeddedTexts result;
  result.vectors.assign(texts.size() * kDim, 0.0f);
  result.embedded.assign(texts.size(), 0);
  if (texts.empty() || !plimEmbedderReady()) return result;
  // A pass costs by its tokens: the longest go first, so no thread is left
  // with a long one at the end while the others wait.
  std::vector<size_t> order(texts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return texts[a].size() > texts[b].size(); });
  threads = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::min<size_t>(texts.size(), 256)));
  EmbedStream stream(threads, texts.size());
  for (size_t i : order) stream.add(texts[i], result.vectors.data() + i * kDim, &result.embedded[i]);
  stream.finish();
  return result;
}

std::string plimEmbedderIdentity() {
  std::lock_guard lock(identityMutex);
  return modelIdentity;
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

bool vexa_embed_identity(char* out) {
  if (!out) return false;
  std::string identity = plim::plimEmbedderIdentity();
  if (identity.empty()) return false;
  std::memcpy(out, identity.c_str(), identity.size() + 1);
  return true;
}

}
