#pragma once
// Speech from OpenAI's speech endpoint: MP3 clips.
#include "speech/cloud_tts.h"

namespace vexa {

class OpenAITTS : public CloudTTS {
 public:
  explicit OpenAITTS(TTSLimits limits = {}, std::shared_ptr<platform::AudioOutput> output = nullptr);

 protected:
  std::optional<base::HttpRequest> buildRequest(const std::string& text, const std::string& voice,
                                                const std::string& apiKey) const override;
};

}  // namespace vexa
