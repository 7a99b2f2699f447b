#pragma once
// For tests: a forward pass that reads the text back from its token ids and
// embeds it as a deterministic bag of words, so that a query shares
// dimensions with the symbols whose words it uses. It is registered as the
// application registers the real one, behind a tokenizer that gives each
// byte of the text its own token.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/json.h"
#include "plim/plim.h"
#include "plim/symbol.h"

namespace plim::testing {

inline constexpr int32_t kFirstByteId = 4;

// <pad> 0, <eos> 1, <bos> 2, <unk> 3, then byte b as kFirstByteId + b; no
// merges, so every byte stays a token of its own.
inline std::string byteTokenizerJson() {
  vexa::json vocab{{"<pad>", 0}, {"<eos>", 1}, {"<bos>", 2}, {"<unk>", 3}};
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    vocab[name] = kFirstByteId + b;
  }
  vexa::json bos{{"id", "<bos>"}, {"type_id", 0}};
  vexa::json tokenizer{
      {"version", "1.0"},
      {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", vexa::json::array()},
                 {"unk_token", "<unk>"}, {"byte_fallback", true}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", {{{"SpecialToken", bos}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}},
        {"special_tokens", {{"<bos>", {{"id", "<bos>"}, {"ids", {2}}, {"tokens", {"<bos>"}}}}}}}}};
  return tokenizer.dump();
}

// A model folder holding that tokenizer, for the life of the process.
inline const std::filesystem::path& byteModelFolder() {
  struct Folder {
    Folder() : path(*vexa::base::makeTempDir("plim-model-")) {
      std::ofstream(path / "tokenizer.json") << byteTokenizerJson();
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  };
  static Folder folder;
  return folder.path;
}

// The text behind the real tokens, special tokens left out.
inline std::string textOfTokens(const int32_t* ids, const int32_t* mask, int32_t count) {
  std::string text;
  for (int32_t i = 0; i < count; ++i)
    if (mask[i] && ids[i] >= kFirstByteId && ids[i] < kFirstByteId + 256)
      text.push_back(static_cast<char>(ids[i] - kFirstByteId));
  return text;
}

inline std::vector<float> bagOfWords(const std::string& text) {
  std::vector<float> v(kEmbedDim, 0.0f);
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    uint64_t h = 1469598103934665603ULL;
    for (char c : word) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    v[h % kEmbedDim] += 1.0f;
    word.clear();
  };
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    else
      flush();
  }
  flush();
  float norm = 0;
  for (float x : v) norm += x * x;
  if (norm > 0)
    for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// Registers the stub and readies the embedder for the life of a scope.
// `hold()` makes every forward pass wait until `release()`, to observe a job
// while it runs. The embedder keeps the first tokenizer it reads for the
// life of the process, so the stub reads texts back only in a process where
// no other model folder initialised it first; ctest runs each case alone.
class ScopedStubEmbedder {
 public:
  explicit ScopedStubEmbedder(bool ready = true) {
    current() = this;
    vexa_embed_register_forward_pass(&kPass);
    vexa_embed_init(byteModelFolder().c_str());
    ready_ = ready;
  }
  ~ScopedStubEmbedder() {
    release();
    vexa_embed_free();
    vexa_embed_register_forward_pass(nullptr);
    current() = nullptr;
  }
  ScopedStubEmbedder(const ScopedStubEmbedder&) = delete;
  ScopedStubEmbedder& operator=(const ScopedStubEmbedder&) = delete;

  void setReady(bool ready) { ready_ = ready; }
  // Ready for the next `checks` readiness checks only, then stopped.
  void readyForChecks(int checks) { checksLeft_ = checks; }
  // Holds the passes whose text starts with `prefix`, every pass by default.
  void hold(std::string prefix = "") {
    std::lock_guard lock(mutex_);
    holding_ = true;
    heldPrefix_ = std::move(prefix);
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    held_.notify_all();
  }
  // Blocks until a forward pass waits in `hold()`.
  void waitUntilHeld() {
    std::unique_lock lock(mutex_);
    held_.wait(lock, [this] { return waiting_ > 0; });
  }
  // Embedding exactly this text fails from now on.
  void failFor(std::string text) {
    std::lock_guard lock(mutex_);
    failing_.insert(std::move(text));
  }
  void stopFailing() {
    std::lock_guard lock(mutex_);
    failing_.clear();
  }
  // The niceness of the thread that ran each pass, in order.
  std::vector<int> niceness() {
    std::lock_guard lock(mutex_);
    return niceness_;
  }
  // The texts the forward pass was given, in order.
  std::vector<std::string> embedded() {
    std::lock_guard lock(mutex_);
    return embedded_;
  }

 private:
  static std::atomic<ScopedStubEmbedder*>& current() {
    static std::atomic<ScopedStubEmbedder*> stub{nullptr};
    return stub;
  }

  static int32_t init(const char*) { return 0; }
  static int32_t dim() { return kEmbedDim; }
  static int32_t seqLen() { return 512; }
  static int32_t isReady() {
    ScopedStubEmbedder* stub = current();
    if (stub && stub->checksLeft_.load() >= 0 && stub->checksLeft_.fetch_sub(1) <= 0) stub->ready_ = false;
    return stub && stub->ready_ ? 1 : 0;
  }
  static int32_t run(const int32_t* ids, int32_t idsLen, const int32_t* mask, int32_t maskLen,
                     float* out, int32_t outLen) {
    ScopedStubEmbedder* stub = current();
    if (!stub) return 1;
    return stub->embed(textOfTokens(ids, mask, std::min(idsLen, maskLen)), out, outLen);
  }

  int32_t embed(const std::string& text, float* out, int32_t outLen) {
    std::unique_lock lock(mutex_);
    embedded_.push_back(text);
    niceness_.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
    if (holding_ && text.starts_with(heldPrefix_)) {
      ++waiting_;
      held_.notify_all();
      held_.wait(lock, [this] { return !holding_; });
      --waiting_;
    }
    if (!ready_) return 1;
    if (failing_.count(text)) return 5;
    auto vector = bagOfWords(text);
    std::copy(vector.begin(), vector.begin() + std::min<int32_t>(outLen, kEmbedDim), out);
    return 0;
  }

  static constexpr vexa_forward_pass kPass{init, dim, seqLen, isReady, run, nullptr, nullptr};

  std::atomic<bool> ready_{true};
  std::atomic<int> checksLeft_{-1};  // below zero: no limit
  std::mutex mutex_;
  std::condition_variable held_;
  bool holding_ = false;  // guarded by mutex_
  std::string heldPrefix_;  // guarded by mutex_
  int waiting_ = 0;       // guarded by mutex_
  std::vector<std::string> embedded_;  // guarded by mutex_
  std::vector<int> niceness_;          // guarded by mutex_
  std::set<std::string> failing_;      // guarded by mutex_
};

}  // namespace plim::testing
