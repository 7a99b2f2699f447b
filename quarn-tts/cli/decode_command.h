#pragma once
// qtts-cli decode CODEC_FILE FRAMES_FILE OUT.wav [--window N]: the frames
// (one a line, codes separated by spaces) decoded to the decoder's samples,
// unscaled, in a 32-bit float mono WAV at the codec's sample rate. With
// --window N the frames are pushed one by one and every N new frames (and
// the rest at the end) decoded with 16 frames of left context, the windows
// written one after another. A decoder error prints its text and exits 1.
#include <optional>
#include <ostream>
#include <string>

namespace qtts {

int decodeCommand(const std::string& codecFile, const std::string& framesFile, const std::string& outFile,
                  std::optional<uint32_t> window, std::ostream& err);

}  // namespace qtts
