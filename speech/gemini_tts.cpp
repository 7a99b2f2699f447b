/*
 * Asks Gemini for spoken audio and turns its JSON answer into a playable clip. buildRequest writes
 * the request; on the way back parseAudio has base64Samples dig out the encoded samples, decodes
 * them and wraps them with wavData. A miss at any of these steps leaves an empty optional, which
 * the next step passes on.
 */
#include "speech/gemini_tts.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "speech/tts_service_hosts.h"
#include "speech/wav_data.h"

namespace vexa {
namespace {

// The samples come without a header of their own, so their format is stated here; if it differed
// from what the service sends, clips would play wrongly.
constexpr WavFormat geminiPcm{1, 1, 24000, 16};

// Null stands for any miss: no array, an empty one, or a first element that is not an object.
// Later elements are ignored.
const json* firstObject(const json* array) {
  if (!array || !array->is_array() || array->empty() || !array->front().is_object()) return nullptr;
  return &array->front();
}

// Takes null and hands it on, so lookups can be chained without a check after each. The result
// points into the object and is valid only as long as that is.
const json* member(const json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> base64Samples(std::string_view answer) {
  auto parsed = base::parseJson(answer);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json* candidate = firstObject(member(&*parsed, "candidates"));
  const json* content = member(candidate, "content");
  if (!content || !content->is_object()) return std::nullopt;
  const json* part = firstObject(member(content, "parts"));
  const json* inlineData = member(part, "inlineData");
  if (!inlineData || !inlineData->is_object()) return std::nullopt;
  const json* data = member(inlineData, "data");
  if (!data || !data->is_string()) return std::nullopt;
  // Returned as a copy, because data points into parsed, which ends with this function.
  return data->get<std::string>();
}

}  // namespace

GeminiTTS::GeminiTTS(TTSLimits limits, std::shared_ptr<platform::AudioOutput> output)
    : CloudTTS({"gemini",
                "kore",
                {"kore", "puck", "zephyr", "charon", "aoede"},
                "com.vexa.gemini-tts-cache",
                {"Gemini", "Gemini TTS configured", "Gemini API key not set", "Gemini TTS fetch failed",
                 "Gemini playing from cache: ", true},
                true},
               limits, std::move(output)) {}

std::optional<std::string> GeminiTTS::parseAudio(std::string_view answer) {
  std::optional<std::string> samples;
  if (auto encoded = base64Samples(answer)) samples = base::base64DecodeStrict(*encoded);
  std::optional<std::string> clip;
  if (samples) clip = wavData(*samples, geminiPcm);
  // Reached by a failed lookup, decoding or wrapping alike, so each bad answer logs one line.
  if (!clip) Log::error("tts", "Failed to parse Gemini audio response");
  return clip;
}

std::optional<base::HttpRequest> GeminiTTS::buildRequest(const std::string& text, const std::string& voice,
                                                         const std::string& apiKey) const {
  // The arrays are spelled out because nlohmann reads a braced list of string-keyed pairs as an
  // object. The voice gets a capital first letter, so "kore" is sent as "Kore".
  json body = {
      {"contents", json::array({{{"parts", json::array({{{"text", text}}})}}})},
      {"generationConfig",
       {{"responseModalities", json::array({"AUDIO"})},
        {"speechConfig", {{"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", base::unicodeUpperFirst(voice)}}}}}}}}},
  };
  auto written = base::writeJson(body);
  if (!written) return std::nullopt;
  base::HttpRequest request;
  request.method = "POST";
  request.url = ttsServiceUrl(TTSService::gemini, "/v1beta/models/gemini-2.5-flash-preview-tts:generateContent");
  request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", apiKey}};
  request.body = std::move(*written);
  return request;
}

}  // namespace vexa
