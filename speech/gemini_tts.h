#pragma once
// Speech from Gemini's content generation with audio output: base64 PCM in a
// JSON answer, wrapped into a WAV clip.
#include "speech/cloud_tts.h"

namespace vexa {

class GeminiTTS : public CloudTTS {
 public:
  explicit GeminiTTS(TTSLimits limits = {}, std::shared_ptr<platform::AudioOutput> output = nullptr);

  // The WAV clip carried by an answer; nothing (and a log line) when the
  // answer holds no audio in the expected place or its base64 is not strict.
  static std::optional<std::string> parseAudio(std::string_view answer);

 protected:
  std::optional<base::HttpRequest> buildRequest(const std::string& text, const std::string& voice,
                                                const std::string& apiKey) const override;
  std::optional<std::string> readAnswer(std::string body) const override { return parseAudio(body); }
};

}  // namespace vexa
