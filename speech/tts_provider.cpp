#include "speech/tts_provider.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "base/concurrent_pool.h"
#include "base/semaphore.h"
#include "platform/platform.h"

namespace vexa {
namespace {

// Attempt n failed: the pause before attempt n + 1.
std::chrono::milliseconds pauseAfterAttempt(int attempt) {
  return attempt == 1 ? std::chrono::milliseconds(300) : std::chrono::milliseconds(800);
}

}  // namespace

std::string ttsCacheKey(const std::string& voiceKey, const std::string& text) { return voiceKey + "::" + text; }

// One prefetch call: its items not yet taken, its counters, and its workers,
// each taking the next item when it has finished one. No worker waits for a
// free slot on a pool thread, so a long prefetch never starves the pool.
struct TTSProvider::PrefetchRun : std::enable_shared_from_this<PrefetchRun> {
  PrefetchRun(size_t total, PrefetchPolicy policy, PrefetchProgress progress, std::weak_ptr<TTSProvider> provider)
      : total(total), policy(std::move(policy)), progress(std::move(progress)), provider(std::move(provider)) {}

  // Items are handed over in list order; cached ones are counted at once.
  void walk(const std::vector<PrefetchItem>& items) {
    for (const auto& item : items) {
      auto strong = provider.lock();
      if (strong && strong->cachedAudio(item.text, item.voice)) {
        count(true);
        continue;
      }
      strong.reset();
      enqueue(item);
    }
  }

  void enqueue(const PrefetchItem& item) {
    std::lock_guard guard(lock);
    pending.push_back(item);
    if (workers >= policy.maxInFlight) return;
    ++workers;
    base::postConcurrent(base::Priority::userInitiated, [self = shared_from_this()] { self->work(); });
  }

  void work() {
    while (true) {
      PrefetchItem item;
      {
        std::lock_guard guard(lock);
        if (pending.empty()) {
          --workers;
          return;
        }
        item = std::move(pending.front());
        pending.pop_front();
      }
      count(fetchWithRetries(item));
    }
  }

  bool fetchWithRetries(const PrefetchItem& item) {
    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
      if (auto strong = provider.lock(); strong && policy.fetch(*strong, item)) return true;
      if (attempt < policy.attempts) std::this_thread::sleep_for(pauseAfterAttempt(attempt));
    }
    return false;
  }

  // The progress call returns before the worker takes its next item.
  void count(bool succeeded) {
    PrefetchCounts snapshot;
    {
      std::lock_guard guard(lock);
      (succeeded ? counts.succeeded : counts.failed) += 1;
      snapshot = counts;
    }
    if (progress) progress(snapshot);
    {
      std::lock_guard guard(lock);
      ++reported;
    }
    allReported.notify_all();
  }

  PrefetchCounts waitForAll() {
    std::unique_lock guard(lock);
    allReported.wait(guard, [&] { return reported == total; });
    return counts;
  }

  const size_t total;
  const PrefetchPolicy policy;
  const PrefetchProgress progress;
  const std::weak_ptr<TTSProvider> provider;
  std::mutex lock;
  std::condition_variable allReported;
  PrefetchCounts counts;             // guarded by lock
  size_t reported = 0;               // guarded by lock
  std::deque<PrefetchItem> pending;  // guarded by lock
  size_t workers = 0;                // guarded by lock
};

PrefetchCounts TTSProvider::prefetchWith(const std::vector<PrefetchItem>& items, PrefetchPolicy policy) {
  auto run = std::make_shared<PrefetchRun>(items.size(), std::move(policy), nullptr, weak_from_this());
  run->walk(items);
  return run->waitForAll();
}

PrefetchCounts TTSProvider::prefetch(const std::vector<PrefetchItem>& items) {
  return prefetchWith(items, synthesizePolicy());
}

void TTSProvider::prefetchAsync(std::vector<PrefetchItem> items, PrefetchProgress progress) {
  auto run = std::make_shared<PrefetchRun>(items.size(), synthesizePolicy(), std::move(progress), weak_from_this());
  base::postConcurrent(base::Priority::userInitiated, [run, items = std::move(items)] { run->walk(items); });
}

TTSProvider::PrefetchPolicy TTSProvider::synthesizePolicy() {
  return {3, 3, [](TTSProvider& provider, const PrefetchItem& item) {
            return provider.synthesize(item.text, item.voice).has_value();
          }};
}

std::optional<std::string> TTSProvider::playAudio(const std::string& clip) {
  auto output = output_ ? output_ : platform::get<platform::AudioOutput>();
  auto made = output->makePlayer(clip);
  if (!made) return "playback error: " + made.error();
  // Held by this call alone: its end joins the player's thread.
  std::shared_ptr<platform::AudioPlayer> player = *made;
  // A semaphore of this clip's own: another clip of this provider can
  // neither end this wait nor be stopped by its deadline.
  auto ended = std::make_shared<base::Semaphore>(0);
  player->play([ended] { ended->signal(); });
  if (!ended->wait(limits_.playback)) {
    player->stop();
    return "playback timed out";
  }
  return std::nullopt;
}

}  // namespace vexa
