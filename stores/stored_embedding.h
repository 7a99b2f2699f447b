#pragma once
// Embeddings at rest: the values one after another as little-endian 32-bit
// floats, with no header; and the similarity the stores rank by.
#include <string>
#include <string_view>
#include <vector>

namespace vexa::stored_embedding {

std::string encode(const std::vector<float>& vector);
// Trailing bytes that do not make a whole value are ignored.
std::vector<float> decode(std::string_view bytes);

// base::dot: over the shorter length, the cosine for the engine's
// unit-length vectors.
float similarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace vexa::stored_embedding
