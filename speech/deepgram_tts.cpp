/*
 * Supplies CloudTTS with what is particular to Deepgram: a fixed service description and the
 * request for one clip. The voice travels in the query of the address and the text in the JSON
 * body, so each is escaped in its own way. The voice "luna", for example, asks for the model
 * aura-2-luna-en.
 */
#include "speech/deepgram_tts.h"

#include "base/json.h"
#include "base/url.h"
#include "speech/tts_service_hosts.h"

namespace vexa {

DeepgramTTS::DeepgramTTS(TTSLimits limits, std::shared_ptr<platform::AudioOutput> output)
    : CloudTTS({"deepgram",
                "thalia",
                {"thalia", "apollo", "asteria", "luna", "orion"},
                "com.vexa.deepgram-tts-cache",
                {"Deepgram", "Deepgram TTS configured", "Deepgram API key not set", "Deepgram TTS fetch failed",
                 "Deepgram playing from cache: ", true},
                true},
               limits, std::move(output)) {}

std::optional<base::HttpRequest> DeepgramTTS::buildRequest(const std::string& text, const std::string& voice,
                                                           const std::string& apiKey) const {
  auto body = base::writeJson(json{{"text", text}});
  // Text that cannot be written as JSON gives no request at all, so a caller must check before
  // sending.
  if (!body) return std::nullopt;
  base::HttpRequest request;
  request.method = "POST";
  // Escaped, no voice can end the model's value or add a parameter.
  request.url = ttsServiceUrl(TTSService::deepgram,
                              "/v1/speak?model=aura-2-" + url::percentEncoded(voice) + "-en&encoding=mp3");
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Token " + apiKey}};
  request.body = std::move(*body);
  return request;
}

}  // namespace vexa
