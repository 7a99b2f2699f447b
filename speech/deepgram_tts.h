#pragma once
// Speech from Deepgram's speak endpoint: MP3 clips from its Aura 2 voices.
#include "speech/cloud_tts.h"

namespace vexa {

class DeepgramTTS : public CloudTTS {
 public:
  explicit DeepgramTTS(TTSLimits limits = {}, std::shared_ptr<platform::AudioOutput> output = nullptr);

 protected:
  std::optional<base::HttpRequest> buildRequest(const std::string& text, const std::string& voice,
                                                const std::string& apiKey) const override;
};

}  // namespace vexa
