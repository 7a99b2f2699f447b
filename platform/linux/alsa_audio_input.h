#pragma once
// Capture devices through ALSA, by their ALSA names; the system's sound from
// the PulseAudio (or PipeWire) server, which owns the outputs' monitors.
#include "platform/audio_input.h"

namespace vexa::platform {

class AlsaAudioInput : public AudioInput {
 public:
  Result<std::unique_ptr<AudioInputStream>> open(const std::string& device) override;
  Result<std::unique_ptr<AudioInputStream>> openSystemSound() override;
};

}  // namespace vexa::platform
