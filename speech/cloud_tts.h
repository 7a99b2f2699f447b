#pragma once
// What the four cloud providers share: an API key, one HTTPS request per
// cache miss, the clip cached under the lower-cased voice, and their texts.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "speech/tts_provider.h"

namespace vexa {

struct CloudTTSTexts {
  std::string serviceName;  // "OpenAI": begins the fetch-error and HTTP log lines
  std::string configured;   // logged by configure
  std::string notSet;       // speak without a key
  std::string fetchFailed;  // speak when no clip came
  std::string fromCache;    // logged before the first 40 characters of a cached text
  bool httpLineCountsBytes;  // "<name> HTTP 401 (12 bytes)" rather than "<name> HTTP 401"
};

struct CloudTTSDescription {
  std::string providerId;
  std::string defaultVoice;
  std::vector<std::string> voiceNames;
  std::string cacheQueueLabel;
  CloudTTSTexts texts;
  // speak sends the voice lower-cased (ElevenLabs keeps the case of a voice id).
  bool speakLowersVoice;
};

class CloudTTS : public TTSProvider {
 public:
  std::string providerId() const final { return description_.providerId; }
  bool isConfigured() const final { return !apiKey().empty(); }
  void configure(const std::string& apiKey) final;
  std::optional<std::string> speak(const std::string& text, const std::optional<std::string>& voice) final;
  std::optional<std::string> synthesize(const std::string& text, const std::string& voice) final;
  std::optional<std::string> cachedAudio(const std::string& text, const std::string& voice) final;
  std::vector<std::string> voiceNames() const final { return description_.voiceNames; }
  std::string defaultVoice() const final { return description_.defaultVoice; }

 protected:
  CloudTTS(CloudTTSDescription description, TTSLimits limits, std::shared_ptr<platform::AudioOutput> output);

  // The service's request for the text and voice; nothing when no URL can be
  // formed. The key goes out as given, an empty one included.
  virtual std::optional<base::HttpRequest> buildRequest(const std::string& text, const std::string& voice,
                                                        const std::string& apiKey) const = 0;
  // The clip in a non-empty status-200 body.
  virtual std::optional<std::string> readAnswer(std::string body) const { return body; }

  // One request, no retry; every failure is logged and gives nothing.
  std::optional<std::string> fetchAudio(const std::string& text, const std::string& voice);
  // fetchAudio, and the clip stored under the voice's cache key.
  std::optional<std::string> fetchAndStore(const std::string& text, const std::string& voice);
  std::string apiKey() const;

 private:
  const CloudTTSDescription description_;
  mutable std::mutex keyLock_;
  std::string apiKey_;  // guarded by keyLock_
};

}  // namespace vexa
