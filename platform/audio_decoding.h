#pragma once
// Speech clips decoded from memory into 16-bit interleaved samples: what the
// sound device and its fake both play.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vexa::platform {

struct DecodedAudio {
  int sampleRate = 0;
  int channels = 0;  // 1 or 2
  std::vector<int16_t> samples;  // interleaved

  size_t frames() const { return channels ? samples.size() / channels : 0; }
  double seconds() const { return sampleRate ? static_cast<double>(frames()) / sampleRate : 0; }
};

// Only MP3 and WAV (16-bit, float and the other PCM forms) are read, whatever
// else FFmpeg could open: the bytes come from services on the network. A
// stream that breaks off keeps what was decoded before the break; bytes that
// give no samples at all are an error.
Result<DecodedAudio> decodeAudio(std::string_view bytes);

}  // namespace vexa::platform
