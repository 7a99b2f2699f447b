#pragma once
// The tensor element types a model file may declare: each a code of the
// published type list, with its block shape and the name it prints as.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qtts {

enum class GgmlType : uint32_t {
  F32 = 0,
  F16 = 1,
  Q4_0 = 2,
  Q4_1 = 3,
  Q5_0 = 6,
  Q5_1 = 7,
  Q8_0 = 8,
  Q8_1 = 9,
  Q2_K = 10,
  Q3_K = 11,
  Q4_K = 12,
  Q5_K = 13,
  Q6_K = 14,
  Q8_K = 15,
  I8 = 24,
  I16 = 25,
  I32 = 26,
  I64 = 27,
  F64 = 28,
};

struct GgmlTypeTraits {
  std::string_view name;
  uint32_t blockElements;
  uint32_t blockBytes;
};

// Nothing for the codes this reader refuses (IQ types, BF16, removed ones).
std::optional<GgmlType> ggmlTypeFromCode(uint32_t code);
const GgmlTypeTraits& ggmlTypeTraits(GgmlType type);
inline std::string_view ggmlTypeName(GgmlType type) { return ggmlTypeTraits(type).name; }

}  // namespace qtts
