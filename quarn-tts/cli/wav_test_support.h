/*
 * Loads a WAV file's header fields and float samples from fixed offsets, which requires the sample
 * data to start at byte 44.
 */
#pragma once
// The fields of a WAV file that qtts-cli writes, for its tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"

namespace qtts::testing {

struct Wav {
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  std::vector<float> samples;
};

inline Wav readWav(const std::filesystem::path& path) {
  const std::string bytes = vexa::base::readFile(path).value_or("");
  Wav wav;
  // A file that is missing, short or laid out differently gives the default Wav: zero fields, no
  // samples.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 8, "WAVEfmt ")) return wav;
  std::memcpy(&wav.format, bytes.data() + 20, 2);
  std::memcpy(&wav.channels, bytes.data() + 22, 2);
  std::memcpy(&wav.rate, bytes.data() + 24, 4);
  std::memcpy(&wav.bits, bytes.data() + 34, 2);
  uint32_t data = 0;
  std::memcpy(&data, bytes.data() + 40, 4);
  // The stated size is capped by the bytes present, and a partial sample is dropped: 100 stated
  // with 10 left gives 2 floats.
  wav.samples.resize(std::min<size_t>(data, bytes.size() - 44) / 4);
  std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 4);
  return wav;
}

}  // namespace qtts::testing
