/*
 * Wraps raw samples in a WAV header, writing number fields byte by byte so the result does not
 * depend on the machine's byte order.
 */
#include "speech/wav_data.h"

#include <limits>

namespace vexa {
namespace {

void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<std::string> wavData(std::string_view samples, WavFormat format) {
  constexpr uint64_t maxField = std::numeric_limits<uint32_t>::max();
  uint64_t dataSize = samples.size();
  // Widened to 64 bits, the product cannot wrap before the range check: 24000 Hz, one channel and
  // 16 bits give 48000 bytes a second and a block of 2 bytes.
  uint64_t byteRate = uint64_t{format.sampleRate} * format.channels * format.bitsPerSample / 8;
  uint32_t blockAlign = uint32_t{format.channels} * format.bitsPerSample / 8;
  if (dataSize + 36 > maxField || byteRate > maxField || blockAlign > 0xffff) return std::nullopt;
  std::string out;
  out.reserve(44 + samples.size());
  out += "RIFF";
  // The RIFF size leaves out the 8 bytes that end with this field: 44 - 8 = 36.
  appendLittleEndian(out, 36 + dataSize, 4);
  out += "WAVEfmt ";
  appendLittleEndian(out, 16, 4);
  appendLittleEndian(out, format.formatTag, 2);
  appendLittleEndian(out, format.channels, 2);
  appendLittleEndian(out, format.sampleRate, 4);
  appendLittleEndian(out, byteRate, 4);
  appendLittleEndian(out, blockAlign, 2);
  appendLittleEndian(out, format.bitsPerSample, 2);
  out += "data";
  appendLittleEndian(out, dataSize, 4);
  out.append(samples);
  return out;
}

}  // namespace vexa
