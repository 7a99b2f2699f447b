/*
 * Builds a whole WAV file in memory: a 44-byte header, then the samples' bytes as they lie in
 * memory.
 */
#include "quarn-tts/cli/float_wav.h"

#include <cstring>

namespace qtts {
namespace {

// Copies the value in the machine's own byte order; RIFF fields are little-endian, so this relies
// on a little-endian processor.
template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

}  // namespace

std::string cliFloatWav(std::span<const float> samples, uint32_t rate) {
  const auto data = static_cast<uint32_t>(samples.size() * 4);
  std::string out = "RIFF";
  // Counts the bytes after this field: 2 samples are 8 bytes of data, so 44.
  put<uint32_t>(out, 36 + data);
  out += "WAVEfmt ";
  put<uint32_t>(out, 16);
  put<uint16_t>(out, 3);
  put<uint16_t>(out, 1);
  put<uint32_t>(out, rate);
  put<uint32_t>(out, rate * 4);
  put<uint16_t>(out, 4);
  put<uint16_t>(out, 32);
  out += "data";
  put<uint32_t>(out, data);
  out.append(reinterpret_cast<const char*>(samples.data()), data);
  return out;
}

}  // namespace qtts
