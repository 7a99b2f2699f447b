#pragma once
// Real audio made at test time: a 440 Hz tone as 16-bit PCM, and the same
// encoded as MP3 with FFmpeg's encoder.
#include <string>

namespace vexa::testing {

// Mono signed 16-bit little-endian samples.
std::string sinePcm16(double seconds, int sampleRate);
// Mono 32-bit float samples, peak `amplitude`.
std::string sineFloat32(double seconds, int sampleRate, float amplitude = 0.95f);
// An MP3 stream (bare frames) of the tone; empty when no encoder is present.
std::string sineMp3(double seconds, int sampleRate = 24000);

}  // namespace vexa::testing
