/*
 * Renders an error as one line of text: a fixed phrase for its kind, then the detail or the number
 * that was found.
 */
#include "quarn-tts/gguf/gguf_error.h"

#include <cstdio>

namespace qtts {

std::string GgufError::text() const {
  switch (kind) {
    case Kind::Io: return "IO error: " + detail;
    case Kind::InvalidMagic: {
      // Eight hex digits and the closing NUL fill the buffer exactly.
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", code);
      return std::string("invalid GGUF magic: expected 0x46554747, got 0x") + hex;
    }
    case Kind::UnsupportedVersion: return "unsupported GGUF version: " + std::to_string(code);
    case Kind::UnknownValueType: return "unknown metadata value type: " + std::to_string(code);
    case Kind::UnknownTensorType: return "unknown tensor type: " + std::to_string(code);
    case Kind::TensorNotFound: return "tensor not found: " + detail;
    case Kind::InvalidFile: return "invalid GGUF file: " + detail;
  }
  // Reached only when kind holds none of the listed values.
  return detail;
}

}  // namespace qtts
