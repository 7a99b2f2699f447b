#pragma once
// Tensor data widened to 32-bit floats, for the few tables the engine keeps
// as floats; the large matrices stay in the mapped file.
#include <cstdint>
#include <span>
#include <vector>

#include "quarn-tts/gguf/gguf_file.h"

namespace qtts {

// Each little-endian binary16 value as the float of the same value:
// subnormals, infinities and NaNs kept.
std::vector<float> qttsGgufF16ToF32(std::span<const uint8_t> halves, uint64_t count);
float qttsHalfToFloat(uint16_t half);

// A Q8_0 tensor's blocks (an F16 scale, then 32 signed bytes) as one float
// per element; a block that the view does not hold in full yields nothing.
std::vector<float> qttsGgufDequantQ8_0(const GgufTensorInfo& info, std::span<const uint8_t> data);

}  // namespace qtts
