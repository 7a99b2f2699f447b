/*
 * Turns a text and a voice into an ElevenLabs speech request, and fills the clip cache for a batch
 * of items. The request names its voice by id in the path, so buildRequest passes the voice
 * through voiceId first. prefetch gives prefetchWith its own limits and has each item fetched by
 * fetchAndStore.
 */
#include "speech/elevenlabs_tts.h"

#include <limits>
#include <map>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "speech/tts_service_hosts.h"

namespace vexa {
namespace {

// Keys must be in lower case: voiceId lowers the name before it looks here, so a key with a
// capital would never be found.
const std::map<std::string, std::string, std::less<>> stockVoices = {
    {"roger", "CwhRBWXzGAHq8TQ4Fs17"},   {"sarah", "EXAVITQu4vr4xnSDxMaL"}, {"laura", "FGY2WhTYpPnrIDTdsKH5"},
    {"charlie", "IKne3meq5aSn9XLyUdCD"}, {"george", "JBFqnCBsd6RMkjVDRZzb"}, {"callum", "N2lVS1w4EtoT3dr4eOWO"},
    {"river", "SAz9YHcvj6GT2YYXdXww"},   {"harry", "SOYHLrjzK2X1ezoPC6cr"}, {"liam", "TX3LPaxmHKxFdv7VOQHJ"},
    {"alice", "Xb7hH8MSUJpSbSDYk0k2"},   {"matilda", "XrExE9yKIg1WjnnlVkGX"}, {"will", "bIHbv24MWmeRgasZH58o"},
    {"jessica", "cgSgspJ2msm6clMCkdW9"}, {"eric", "cjVigY5qzO86Huf0OWal"}, {"bella", "hpp4J3VqNfWAUOO0d1Us"},
    {"chris", "iP95p4xoKVk53GoZ742B"},   {"brian", "nPczCjzI2devNBz1zQrb"}, {"daniel", "onwK4e9ZLuTAKqWW03F9"},
    {"lily", "pFZP5JQG7iQjIQuC4Bku"},    {"adam", "pNInz6obpgDQGcFmaJgB"},  {"bill", "pqHfZKP75CvOlQylNhV4"},
};

// The values are matched to the fields of CloudTTSDescription by position, so their order matters.
CloudTTSDescription description() {
  return {"elevenlabs",
          "brian",
          {"brian", "sarah", "charlie", "jessica", "alice"},
          "com.vexa.tts-cache",
          {"ElevenLabs", "ElevenLabs TTS configured",
           "ElevenLabs API key not set. Configure a TTS provider in Settings", "TTS fetch failed",
           "Playing from cache: ", false},
          false};
}

}  // namespace

ElevenLabsTTS::ElevenLabsTTS(TTSLimits limits, std::shared_ptr<platform::AudioOutput> output)
    : CloudTTS(description(), limits, std::move(output)) {}

// "Brian" is lowered to "brian" and found. A voice that is not in the table comes back as it was
// passed, not lowered, so a mixed-case id keeps its letters.
std::string ElevenLabsTTS::voiceId(const std::string& voice) {
  auto it = stockVoices.find(base::unicodeLower(voice));
  return it == stockVoices.end() ? voice : it->second;
}

std::optional<base::HttpRequest> ElevenLabsTTS::buildRequest(const std::string& text, const std::string& voice,
                                                             const std::string& apiKey) const {
  base::HttpRequest request;
  request.method = "POST";
  // Escaped, no voice can leave its path segment.
  request.url = ttsServiceUrl(TTSService::elevenLabs, "/v1/text-to-speech/" + url::percentEncoded(voiceId(voice)));
  request.headers = {{"Content-Type", "application/json"}, {"xi-api-key", apiKey}};
  auto body = base::writeJson(json{{"text", text}, {"model_id", "eleven_multilingual_v2"}});
  if (!body) return std::nullopt;
  request.body = std::move(*body);
  return request;
}

PrefetchCounts ElevenLabsTTS::prefetch(const std::vector<PrefetchItem>& items) {
  // Without a key nothing is requested or logged and each item counts as failed: two items give
  // {0, 2}.
  if (apiKey().empty()) return {0, static_cast<int>(items.size())};
  // The first number lifts the cap on requests in flight and the 1 allows a single attempt per
  // item. The cast is unchecked, so the provider handed to the lambda must be an ElevenLabsTTS.
  auto counts = prefetchWith(items, {std::numeric_limits<size_t>::max(), 1, [](TTSProvider& provider, const PrefetchItem& item) {
                                       return static_cast<ElevenLabsTTS&>(provider).fetchAndStore(item.text, item.voice).has_value();
                                     }});
  Log::info("tts", "Prefetched " + std::to_string(counts.succeeded) + "/" + std::to_string(items.size()) +
                       " audio clips");
  return counts;
}

}  // namespace vexa
