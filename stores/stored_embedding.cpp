/*
 * Turns vectors into bytes for storage and back through the bit pattern of each float, so values
 * return exactly, and compares vectors by dot product.
 */
#include "stores/stored_embedding.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/vector_math.h"

namespace vexa::stored_embedding {

std::string encode(const std::vector<float>& vector) {
  std::string bytes(vector.size() * 4, '\0');
  for (size_t i = 0; i < vector.size(); ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(vector[i]);
    // Lowest byte first on any machine: 1.0f, bits 0x3f800000, becomes 00 00 80 3f.
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
  }
  return bytes;
}

std::vector<float> decode(std::string_view bytes) {
  std::vector<float> vector(bytes.size() / 4);
  for (size_t i = 0; i < vector.size(); ++i) {
    uint32_t bits = 0;
    // Without unsigned char, a byte like 0x80 could spread its sign over the higher bits.
    for (int b = 0; b < 4; ++b) bits |= uint32_t(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
    vector[i] = std::bit_cast<float>(bits);
  }
  return vector;
}

float similarity(const std::vector<float>& a, const std::vector<float>& b) { return base::dot(a, b); }

}  // namespace vexa::stored_embedding
