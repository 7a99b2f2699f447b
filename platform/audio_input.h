#pragma once
// Sound for recordings, from a capture device or from what the system
// plays: 48 kHz, stereo, 16-bit.
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace vexa::platform {

class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  // Reads up to `frames` stereo frames; answers how many came.
  virtual Result<int> read(std::int16_t* interleaved, int frames) = 0;
};

class AudioInput {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;

  virtual ~AudioInput() = default;
  // A device by its name ("default" is the microphone); the error is the
  // system's text.
  virtual Result<std::unique_ptr<AudioInputStream>> open(const std::string& device) = 0;
  // What the system plays: the sound server's monitor of the default output.
  // The error says why there is none.
  virtual Result<std::unique_ptr<AudioInputStream>> openSystemSound() = 0;
};

}  // namespace vexa::platform
