#pragma once
// UTF-8 validity as strict decoders see it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::base {

bool isValidUtf8(std::string_view text);

// The length of the sequence that a lead byte starts; 1 for any other byte.
size_t utf8SequenceLength(unsigned char lead);

// The largest n' <= n that does not split a character of valid UTF-8 text.
size_t utf8Boundary(std::string_view text, size_t n);

// The text with each ill-formed sequence (its longest valid prefix, or one
// stray byte) replaced by U+FFFD; valid text comes back unchanged.
std::string validUtf8(std::string_view text);

}  // namespace vexa::base
