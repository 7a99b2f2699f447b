#pragma once
// Why a model file could not be opened, or a tensor not found in it.
#include <cstdint>
#include <string>

namespace qtts {

struct GgufError {
  enum class Kind {
    Io,                  // the system's error, or data that ends before a read completes
    InvalidMagic,        // code: the 32-bit value found
    UnsupportedVersion,  // code: the version found
    UnknownValueType,    // code: the value-type code found
    UnknownTensorType,   // code: the tensor-type code found
    TensorNotFound,      // detail: the name asked for
    // Structure that would send a reader outside the file or its stack: an
    // alignment that is no power of two, a tensor whose size overflows or
    // whose data lies past the end, arrays nested too deep.
    InvalidFile,
  };

  Kind kind;
  std::string detail;
  uint32_t code = 0;

  static GgufError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static GgufError endOfData() { return io("unexpected end of file"); }
  static GgufError invalidFile(std::string text) { return {Kind::InvalidFile, std::move(text)}; }
  static GgufError tensorNotFound(std::string name) { return {Kind::TensorNotFound, std::move(name)}; }
  static GgufError withCode(Kind kind, uint32_t code) { return {kind, {}, code}; }

  std::string text() const;
};

}  // namespace qtts
