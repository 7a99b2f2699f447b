/*
 * Supplies CloudTTS with OpenAI's fixed service description and the request for one clip. Voice
 * and text are both values in the JSON body, so writing the JSON escapes them and the address is
 * the same for each request. Text that cannot be written as JSON gives no request.
 */
#include "speech/openai_tts.h"

#include "base/json.h"
#include "speech/tts_service_hosts.h"

namespace vexa {

OpenAITTS::OpenAITTS(TTSLimits limits, std::shared_ptr<platform::AudioOutput> output)
    : CloudTTS({"openai",
                "coral",
                {"coral", "sage", "alloy", "nova", "echo"},
                "com.vexa.openai-tts-cache",
                {"OpenAI", "OpenAI TTS configured", "OpenAI API key not set", "OpenAI TTS fetch failed",
                 "OpenAI playing from cache: ", true},
                true},
               limits, std::move(output)) {}

std::optional<base::HttpRequest> OpenAITTS::buildRequest(const std::string& text, const std::string& voice,
                                                         const std::string& apiKey) const {
  auto body = base::writeJson(
      json{{"model", "gpt-4o-mini-tts"}, {"input", text}, {"voice", voice}, {"response_format", "mp3"}});
  if (!body) return std::nullopt;
  base::HttpRequest request;
  request.method = "POST";
  request.url = ttsServiceUrl(TTSService::openAI, "/v1/audio/speech");
  // The key goes into a header and so stays out of the address.
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey}};
  request.body = std::move(*body);
  return request;
}

}  // namespace vexa
