#pragma once
// Capture devices through ALSA, by their ALSA names.
#include "platform/audio_input.h"

namespace vexa::platform {

class AlsaAudioInput : public AudioInput {
 public:
  Result<std::unique_ptr<AudioInputStream>> open(const std::string& device) override;
};

}  // namespace vexa::platform
