#pragma once
// The canonical 44-byte RIFF/WAVE header followed by the samples, as the
// Gemini provider (16-bit PCM) and the on-device provider (32-bit float)
// wrap their samples.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

struct WavFormat {
  uint16_t formatTag;  // 1: integer PCM, 3: IEEE float
  uint16_t channels;
  uint32_t sampleRate;
  uint16_t bitsPerSample;
};

// Nothing when a size field would not fit its 32 bits: the samples, the
// chunk size (36 + samples) or the byte rate.
std::optional<std::string> wavData(std::string_view samples, WavFormat format);

}  // namespace vexa
