#pragma once
// The one interface of every source of speech, with what all providers share:
// the clip cache, the bounded prefetch and the clip playback.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_player.h"
#include "speech/audio_cache.h"

namespace vexa {

struct PrefetchItem {
  std::string text;
  std::string voice;
};

struct PrefetchCounts {
  int succeeded = 0;
  int failed = 0;
  bool operator==(const PrefetchCounts&) const = default;
};

// May run on any thread, and two calls may overlap.
using PrefetchProgress = std::function<void(PrefetchCounts)>;

// The limits of a cloud request and of a playback; tests shorten them.
struct TTSLimits {
  // A request that moves no byte for this long fails.
  std::chrono::seconds requestStall{30};
  std::chrono::milliseconds playback{std::chrono::seconds(120)};
};

// Providers are shared objects compared by identity; prefetch workers hold
// them weakly, so they live in a shared_ptr.
class TTSProvider : public std::enable_shared_from_this<TTSProvider> {
 public:
  virtual ~TTSProvider() = default;

  virtual std::string providerId() const = 0;
  virtual bool isConfigured() const = 0;
  virtual void configure(const std::string& apiKey) = 0;
  // Returns once the clip has ended, failed or timed out: nothing on success,
  // else a text for a person.
  virtual std::optional<std::string> speak(const std::string& text, const std::optional<std::string>& voice) = 0;
  virtual std::optional<std::string> synthesize(const std::string& text, const std::string& voice) = 0;
  // Returns at once; the progress callback is called after every item.
  void prefetchAsync(std::vector<PrefetchItem> items, PrefetchProgress progress);
  virtual PrefetchCounts prefetch(const std::vector<PrefetchItem>& items);
  virtual std::optional<std::string> cachedAudio(const std::string& text, const std::string& voice) = 0;
  void clearCache() { cache_.clear(); }
  virtual std::vector<std::string> voiceNames() const = 0;
  virtual std::string defaultVoice() const = 0;

 protected:
  TTSProvider(std::string cacheQueueLabel, TTSLimits limits, std::shared_ptr<platform::AudioOutput> output)
      : cache_(std::move(cacheQueueLabel)), limits_(limits), output_(std::move(output)) {}

  // Plays the clip and waits for its end, at most the playback limit.
  std::optional<std::string> playAudio(const std::string& clip);

  // How one prefetch call fetches what is not cached: `fetch` is called with
  // the provider while it still exists, up to `attempts` times per item with
  // pauses of 0.3 s and 0.8 s between attempts, by at most `maxInFlight`
  // workers of the call at once.
  struct PrefetchPolicy {
    size_t maxInFlight;
    int attempts;
    std::function<bool(TTSProvider& provider, const PrefetchItem& item)> fetch;
  };
  PrefetchCounts prefetchWith(const std::vector<PrefetchItem>& items, PrefetchPolicy policy);
  // Three in flight, three attempts of the provider's own synthesize.
  static PrefetchPolicy synthesizePolicy();

  AudioCache cache_;
  const TTSLimits limits_;

 private:
  struct PrefetchRun;

  // Empty: the installed platform output.
  std::shared_ptr<platform::AudioOutput> output_;
};

// "<voice key>::<text>".
std::string ttsCacheKey(const std::string& voiceKey, const std::string& text);

}  // namespace vexa
