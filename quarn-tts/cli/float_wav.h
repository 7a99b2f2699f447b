#pragma once
// RIFF/WAVE, format 3 (IEEE float), one channel of 32-bit samples.
#include <cstdint>
#include <span>
#include <string>

namespace qtts {

std::string cliFloatWav(std::span<const float> samples, uint32_t rate);

}  // namespace qtts
