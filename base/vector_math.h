#pragma once
// The arithmetic every embedding ranking shares, so that all of them agree
// on what two vectors have in common.
#include <span>
#include <vector>

namespace vexa::base {

// The sum of the products of equal-index components over the shorter
// length, in single precision from 0 in index order: the cosine for
// unit-length vectors of one length.
float dot(std::span<const float> a, std::span<const float> b);

// The vector scaled to unit length; a zero vector stays zero.
std::vector<float> normalized(std::vector<float> vector);

}  // namespace vexa::base
