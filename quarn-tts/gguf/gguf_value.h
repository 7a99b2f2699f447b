#pragma once
// A metadata value of a model file, tagged with the file's own value-type
// code: the variant's index is that code.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qtts {

enum class GgufValueType : uint32_t {
  UINT8 = 0,
  INT8 = 1,
  UINT16 = 2,
  INT16 = 3,
  UINT32 = 4,
  INT32 = 5,
  FLOAT32 = 6,
  BOOL = 7,
  STRING = 8,
  ARRAY = 9,
  UINT64 = 10,
  INT64 = 11,
  FLOAT64 = 12,
};

constexpr uint32_t kGgufValueTypeCount = 13;

std::string_view ggufValueTypeName(GgufValueType type);

struct GgufValue;

struct GgufArray {
  GgufValueType elementType = GgufValueType::UINT8;
  std::vector<GgufValue> items;
};

struct GgufValue {
  using Payload = std::variant<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, float, bool, std::string,
                               GgufArray, uint64_t, int64_t, double>;
  Payload payload;

  GgufValueType type() const { return static_cast<GgufValueType>(payload.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&payload);
  }
};

}  // namespace qtts
