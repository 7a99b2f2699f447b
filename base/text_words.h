#pragma once
// Words of a spoken line as readers see them, in Unicode's sense of white
// space and punctuation (beside base/text.h, which most of the tree includes).
#include <string_view>
#include <vector>

namespace vexa::base {

// The maximal runs of characters that are not white space or line breaks:
// a line's words, punctuation kept.
std::vector<std::string_view> whiteSpaceSeparated(std::string_view utf8);

// Without leading and trailing punctuation (the P categories; symbols such
// as "$" and "+" stay).
std::string_view trimmedUnicodePunctuation(std::string_view utf8);

}  // namespace vexa::base
