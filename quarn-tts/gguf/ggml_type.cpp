/*
 * Turns the type codes of a model file into the enum and gives each type's block shape and printed
 * name. Both public functions go through one linear search of a constant table, so a code is
 * accepted exactly when it has a row there.
 */
#include "quarn-tts/gguf/ggml_type.h"

#include <array>

namespace qtts {
namespace {

struct Entry {
  GgmlType type;
  GgmlTypeTraits traits;
};

// The numbers are elements and bytes per block: 40 Q4_0 elements need two blocks of 32, so 36
// bytes.
constexpr std::array<Entry, 19> kTypes = {{
    {GgmlType::F32, {"F32", 1, 4}},      {GgmlType::F16, {"F16", 1, 2}},
    {GgmlType::Q4_0, {"Q4_0", 32, 18}},  {GgmlType::Q4_1, {"Q4_1", 32, 20}},
    {GgmlType::Q5_0, {"Q5_0", 32, 22}},  {GgmlType::Q5_1, {"Q5_1", 32, 24}},
    {GgmlType::Q8_0, {"Q8_0", 32, 34}},  {GgmlType::Q8_1, {"Q8_1", 32, 36}},
    {GgmlType::Q2_K, {"Q2_K", 256, 84}}, {GgmlType::Q3_K, {"Q3_K", 256, 110}},
    {GgmlType::Q4_K, {"Q4_K", 256, 144}}, {GgmlType::Q5_K, {"Q5_K", 256, 176}},
    {GgmlType::Q6_K, {"Q6_K", 256, 210}}, {GgmlType::Q8_K, {"Q8_K", 256, 292}},
    {GgmlType::I8, {"I8", 1, 1}},        {GgmlType::I16, {"I16", 1, 2}},
    {GgmlType::I32, {"I32", 1, 4}},      {GgmlType::I64, {"I64", 1, 8}},
    {GgmlType::F64, {"F64", 1, 8}},
}};

const Entry* find(uint32_t code) {
  for (const Entry& entry : kTypes)
    if (static_cast<uint32_t>(entry.type) == code) return &entry;
  return nullptr;
}

}  // namespace

std::optional<GgmlType> ggmlTypeFromCode(uint32_t code) {
  if (const Entry* entry = find(code)) return entry->type;
  return std::nullopt;
}

// The type must have a row in the table, because the search result is used without a null test.
const GgmlTypeTraits& ggmlTypeTraits(GgmlType type) { return find(static_cast<uint32_t>(type))->traits; }

}  // namespace qtts
