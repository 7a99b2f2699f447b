#pragma once
// Lengths and cuts of texts in characters as a reader sees them (grapheme
// clusters), so a cut never splits a letter from its accent or an emoji.
#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::text {

size_t characterCount(std::string_view utf8);
std::string prefixCharacters(std::string_view utf8, size_t count);

}  // namespace vexa::text
