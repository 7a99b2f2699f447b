#pragma once
// Speech from ElevenLabs: MP3 clips, voices by name or by ElevenLabs voice id.
#include "speech/cloud_tts.h"

namespace vexa {

class ElevenLabsTTS : public CloudTTS {
 public:
  explicit ElevenLabsTTS(TTSLimits limits = {}, std::shared_ptr<platform::AudioOutput> output = nullptr);

  // Every missing item requested at once and once only; logs the tally.
  PrefetchCounts prefetch(const std::vector<PrefetchItem>& items) override;

  // The voice id of a stock voice's name, else the voice itself.
  static std::string voiceId(const std::string& voice);

 protected:
  std::optional<base::HttpRequest> buildRequest(const std::string& text, const std::string& voice,
                                                const std::string& apiKey) const override;
};

}  // namespace vexa
