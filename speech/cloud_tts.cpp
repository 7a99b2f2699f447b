/*
 * Turns a text into a clip by way of the cache, whose key is the lower-cased voice and the text.
 * On a miss a subclass's buildRequest forms the request, one exchange is made, and readAnswer
 * takes the clip from the body. speak plays the clip and returns an error text or nothing,
 * synthesize returns the bytes, and cachedAudio never fetches. Clips are stored before playback,
 * and failed fetches are not stored.
 */
#include "speech/cloud_tts.h"

#include "base/log.h"
#include "base/text.h"

namespace vexa {

CloudTTS::CloudTTS(CloudTTSDescription description, TTSLimits limits, std::shared_ptr<platform::AudioOutput> output)
    : TTSProvider(description.cacheQueueLabel, limits, std::move(output)), description_(std::move(description)) {}

std::string CloudTTS::apiKey() const {
  std::lock_guard guard(keyLock_);
  return apiKey_;
}

void CloudTTS::configure(const std::string& apiKey) {
  {
    // The inner block releases the lock before the log call.
    std::lock_guard guard(keyLock_);
    apiKey_ = apiKey;
  }
  Log::info("tts", description_.texts.configured);
}

std::optional<std::string> CloudTTS::speak(const std::string& text, const std::optional<std::string>& voice) {
  const auto& texts = description_.texts;
  if (apiKey().empty()) return texts.notSet;
  std::string chosen = voice.value_or(description_.defaultVoice);
  if (description_.speakLowersVoice) chosen = base::unicodeLower(chosen);
  // The key is lowered even when the request keeps the voice's case, so "SaRaH" finds the clip
  // stored for "sarah".
  std::optional<std::string> clip = cache_.find(ttsCacheKey(base::unicodeLower(chosen), text));
  if (clip) {
    Log::info("tts", texts.fromCache + base::graphemePrefix(text, 40));
  } else {
    clip = fetchAndStore(text, chosen);
    if (!clip) return texts.fetchFailed;
  }
  return playAudio(*clip);
}

std::optional<std::string> CloudTTS::synthesize(const std::string& text, const std::string& voice) {
  // Here the request gets the lowered voice too, whatever speakLowersVoice says: "MyVoiceID" goes
  // out as "myvoiceid".
  std::string lowered = base::unicodeLower(voice);
  if (auto cached = cache_.find(ttsCacheKey(lowered, text))) return cached;
  return fetchAndStore(text, lowered);
}

std::optional<std::string> CloudTTS::cachedAudio(const std::string& text, const std::string& voice) {
  return cache_.find(ttsCacheKey(base::unicodeLower(voice), text));
}

std::optional<std::string> CloudTTS::fetchAndStore(const std::string& text, const std::string& voice) {
  auto clip = fetchAudio(text, voice);
  if (clip) cache_.store(ttsCacheKey(base::unicodeLower(voice), text), *clip);
  return clip;
}

std::optional<std::string> CloudTTS::fetchAudio(const std::string& text, const std::string& voice) {
  const auto& name = description_.texts.serviceName;
  // The key is copied under its lock at this point, so a later configure affects only the next
  // request.
  auto request = buildRequest(text, voice, apiKey());
  if (!request) return std::nullopt;
  // The key header must never follow a redirect to another host.
  request->followRedirects = false;
  request->timeout = std::chrono::milliseconds(0);
  request->connectTimeout = limits_.requestStall;
  request->idleTimeout = limits_.requestStall;
  auto outcome = base::httpExchange(*request);
  if (outcome.failure) {
    Log::error("tts", name + " fetch error: " + outcome.failure->description);
    return std::nullopt;
  }
  // Dereferenced only after the failure check, which relies on an exchange without a failure
  // holding a response.
  auto& response = *outcome.response;
  if (response.status != 200) {
    std::string line = name + " HTTP " + std::to_string(response.status);
    if (description_.texts.httpLineCountsBytes) line += " (" + std::to_string(response.body.size()) + " bytes)";
    Log::error("tts", line);
    return std::nullopt;
  }
  // Cached, an empty clip would fail every later speak of this text.
  if (response.body.empty()) {
    Log::error("tts", name + " HTTP 200 with an empty body");
    return std::nullopt;
  }
  return readAnswer(std::move(response.body));
}

}  // namespace vexa
