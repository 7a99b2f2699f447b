/*
 * Widens half floats and Q8_0 blocks to 32-bit floats by rebuilding the bits of each half. Both
 * vector functions trim the requested count to what the bytes hold, so short input gives a shorter
 * result and no error.
 */
#include "quarn-tts/gguf/gguf_convert.h"

#include <bit>
#include <cstring>

namespace qtts {
namespace {

constexpr uint64_t kQ8Block = 32;
constexpr uint64_t kQ8BlockBytes = 2 + kQ8Block;

uint16_t loadHalf(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

float qttsHalfToFloat(uint16_t half) {
  uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  uint32_t exponent = (half >> 10) & 0x1f;
  uint32_t mantissa = half & 0x3ff;
  uint32_t bits;
  if (exponent == 0x1f) {
    // Infinity has a zero mantissa and NaN a nonzero one; the shift keeps that difference.
    bits = sign | 0x7f800000 | (mantissa << 13);
  } else if (exponent != 0) {
    // Replaces the exponent bias 15 with 127: 0x3c00 has exponent 15, which becomes 127, so 1.0.
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // A subnormal half is a normal float: shift the mantissa up to its
    // leading one and lower the exponent to match.
    int shift = std::countl_zero(mantissa) - 21;
    mantissa = (mantissa << shift) & 0x3ff;
    // Half 0x0001 has shift 10, so the exponent is 103 and the value 2^-24.
    bits = sign | (static_cast<uint32_t>(127 - 15 + 1 - shift) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

std::vector<float> qttsGgufF16ToF32(std::span<const uint8_t> halves, uint64_t count) {
  count = std::min<uint64_t>(count, halves.size() / 2);
  std::vector<float> out(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = qttsHalfToFloat(loadHalf(halves.data() + 2 * i));
  return out;
}

std::vector<float> qttsGgufDequantQ8_0(const GgufTensorInfo& info, std::span<const uint8_t> data) {
  uint64_t count = ggufElementCount(info).value_or(0);
  // Rounds up, so 40 elements need two blocks, but counts only blocks held in full.
  uint64_t blocks = std::min<uint64_t>((count + kQ8Block - 1) / kQ8Block, data.size() / kQ8BlockBytes);
  count = std::min(count, blocks * kQ8Block);
  std::vector<float> out(count);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint8_t* block = data.data() + b * kQ8BlockBytes;
    float scale = qttsHalfToFloat(loadHalf(block));
    uint64_t first = b * kQ8Block;
    uint64_t n = std::min(kQ8Block, count - first);
    for (uint64_t i = 0; i < n; ++i) out[first + i] = scale * static_cast<float>(static_cast<int8_t>(block[2 + i]));
  }
  return out;
}

}  // namespace qtts
