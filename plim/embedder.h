#pragma once
// The embedder as the rest of the library sees it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace plim {

bool plimEmbedderReady();

// 768 floats, or an error message.
std::variant<std::vector<float>, std::string> plimEmbedText(const std::string& text);

struct EmbeddedTexts {
  // 768 floats per text, in the texts' order; zeros where a text failed.
  std::vector<float> vectors;
  std::vector<uint8_t> embedded;  // 1 where the text's vector is the model's
};

// The vectors plimEmbedText gives, bit for bit, computed on `threads`
// threads that each run whole passes on their own texts, longest first.
EmbeddedTexts plimEmbedTexts(const std::vector<std::string>& texts, unsigned threads);

// Texts embedded on threads of the stream's own while more are still being
// added, each to the vector plimEmbedText gives it, bit for bit; each pass
// holds a core leased from the process's worker pool. At most
// `capacity` texts wait at a time: add() blocks until the threads make room,
// so a producer faster than the model holds no more than that in memory.
class EmbedStream {
 public:
  EmbedStream(unsigned threads, size_t capacity);
  ~EmbedStream();
  EmbedStream(const EmbedStream&) = delete;
  EmbedStream& operator=(const EmbedStream&) = delete;

  // `out` receives the text's 768 floats, or zeros if it fails, and
  // `embedded` 1 or 0; both must stay valid until finish() returns.
  void add(std::string text, float* out, uint8_t* embedded);
  // Returns once every text added has its vector. Nothing is added after.
  void finish();

 private:
  struct Pending {
    std::string text;
    float* out;
    uint8_t* embedded;
  };
  void work();

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable queued_;  // more to take, or the last was added
  std::condition_variable room_;    // the queue shrank
  std::deque<Pending> queue_;       // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
  size_t idle_ = 0;                 // guarded by mutex_: threads between passes
  std::vector<std::thread> workers_;
};

// What tells the loaded model apart from another (its folder's files, their
// sizes and times), as 64 hex digits; empty until an initialisation succeeds.
std::string plimEmbedderIdentity();

}  // namespace plim
