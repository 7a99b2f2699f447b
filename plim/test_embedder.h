#pragma once
// For tests: a deterministic bag-of-words embedder standing in for the
// model, so that a query shares dimensions with the symbols whose words it
// uses.
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "plim/index_embedder.h"
#include "plim/symbol.h"

namespace plim::testing {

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

// Installs the stub for the life of a scope. `hold()` makes every embedding
// wait until `release()`, to observe a job while it runs.
class ScopedStubEmbedder {
 public:
  explicit ScopedStubEmbedder(bool ready = true) {
    setIndexEmbedderForTesting(IndexEmbedder{
        [this] { return ready_.load(); },
        [this](const std::string& text) -> EmbedResult {
          std::unique_lock lock(mutex_);
          ++calls_;
          embedded_.push_back(text);
          held_.wait(lock, [this] { return !holding_; });
          if (!ready_.load()) return std::string("embed engine not initialised");
          if (failing_.count(text)) return std::string("cannot embed this text");
          return bagOfWords(text);
        }});
    ready_ = ready;
  }
  ~ScopedStubEmbedder() {
    release();
    setIndexEmbedderForTesting(std::nullopt);
  }
  void setReady(bool ready) { ready_ = ready; }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    held_.notify_all();
  }
  // Embedding exactly this text fails from now on.
  void failFor(std::string text) {
    std::lock_guard lock(mutex_);
    failing_.insert(std::move(text));
  }
  std::vector<std::string> embedded() {
    std::lock_guard lock(mutex_);
    return embedded_;
  }

 private:
  std::atomic<bool> ready_{true};
  std::mutex mutex_;
  std::condition_variable held_;
  bool holding_ = false;
  int calls_ = 0;
  std::vector<std::string> embedded_;
  std::set<std::string> failing_;
};

}  // namespace plim::testing
