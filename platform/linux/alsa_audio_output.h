#pragma once
// Speech clips on an ALSA device: "default" for the user, "null" in tests.
#include <string>

#include "platform/audio_player.h"

namespace vexa::platform {

class AlsaAudioOutput : public AudioOutput {
 public:
  explicit AlsaAudioOutput(std::string device = "default") : device_(std::move(device)) {}
  Result<std::shared_ptr<AudioPlayer>> makePlayer(std::string_view bytes) override;

 private:
  std::string device_;
};

}  // namespace vexa::platform
