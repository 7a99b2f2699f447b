/*
 * Turns a metadata value's type code into its name by using the code as an index; codes from 13 up
 * give UNKNOWN.
 */
#include "quarn-tts/gguf/gguf_value.h"

#include <array>

namespace qtts {

std::string_view ggufValueTypeName(GgufValueType type) {
  static constexpr std::array<std::string_view, kGgufValueTypeCount> kNames = {
      "UINT8", "INT8", "UINT16", "INT16", "UINT32", "INT32",  "FLOAT32",
      "BOOL",  "STRING", "ARRAY", "UINT64", "INT64", "FLOAT64"};
  auto code = static_cast<uint32_t>(type);
  return code < kNames.size() ? kNames[code] : "UNKNOWN";
}

}  // namespace qtts
