/*
 * Runs each access to the clip map as a synchronous job on the serial queue, so callers take
 * turns. find returns a copy, and store replaces a clip already under the key.
 */
#include "speech/audio_cache.h"

namespace vexa {

std::optional<std::string> AudioCache::find(const std::string& key) {
  return queue_.sync([&]() -> std::optional<std::string> {
    auto it = clips_.find(key);
    if (it == clips_.end()) return std::nullopt;
    return it->second;
  });
}

void AudioCache::store(const std::string& key, std::string clip) {
  queue_.sync([&] { clips_[key] = std::move(clip); });
}

void AudioCache::clear() {
  queue_.sync([&] { clips_.clear(); });
}

size_t AudioCache::size() {
  return queue_.sync([&] { return clips_.size(); });
}

}  // namespace vexa
