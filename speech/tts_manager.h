#pragma once
// The one way the system speaks: the five providers, the one the user chose
// (or else the first that can work), resolved afresh at every call.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/tts_provider.h"

namespace vexa {

class TTSManager {
 public:
  // The process's five, or a test's own, under their ids.
  explicit TTSManager(std::vector<std::shared_ptr<TTSProvider>> providers);

  static const std::string& noVoiceMessage();

  std::shared_ptr<TTSProvider> resolvedProvider();
  bool isLocal();
  bool hasProvider();

  std::optional<std::string> speak(const std::string& text, const std::optional<std::string>& voice);
  std::optional<std::string> synthesize(const std::string& text, const std::string& voice);
  PrefetchCounts prefetch(const std::vector<PrefetchItem>& items);
  // Without a provider the callback is called once, at once, with (0, n).
  void prefetchAsync(std::vector<PrefetchItem> items, PrefetchProgress progress);
  std::optional<std::string> cachedAudio(const std::string& text, const std::string& voice);
  void clearCache();
  std::vector<std::string> voiceNames();
  std::string defaultVoice();

  // Registered or not configured alike; nothing for an unknown id.
  std::shared_ptr<TTSProvider> provider(const std::string& id);
  std::vector<std::string> providerIds();
  bool isRegistered(const std::string& id) const { return providers_.contains(id); }

  std::string activeProviderId() const;
  void setActiveProvider(const std::string& id);
  void configure(const std::string& id, const std::string& apiKey, bool makeActive);
  // Keys and the chosen provider from ~/.vexa/config.json, once at start-up.
  void loadConfig();

 private:
  void setActive(const std::string& id);

  const std::map<std::string, std::shared_ptr<TTSProvider>> providers_;
  mutable std::mutex activeLock_;
  std::string activeProviderId_ = "elevenlabs";  // guarded by activeLock_; always a registered id
};

}  // namespace vexa
