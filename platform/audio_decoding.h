#pragma once
// Speech clips decoded from memory into 16-bit interleaved samples: what the
// sound device and its fake both play.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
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

struct AudioTrackError {
  enum Kind { unreadable, noSound };
  Kind kind = unreadable;
  int code = 0;  // FFmpeg's AVERROR code where it had one
  std::string description;
};

// Decodes the first audio track of a movie or sound file into mono 16-bit
// samples at `sampleRate`, handing them to `take` a packet at a time, so a
// long recording never sits in memory whole. A file without an audio track,
// or whose track gives no samples, fails as without sound.
Expected<void, AudioTrackError> readAudioTrack(const std::filesystem::path& path, int sampleRate,
                                              const std::function<void(std::span<const int16_t>)>& take);

}  // namespace vexa::platform
