#pragma once
// Small text operations every layer shares. A character is what a reader
// sees (an extended grapheme cluster), so a cut never splits a letter from
// its accent or an emoji sequence. UTF-8 byte checks live in base/utf8.h.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::base {

// Only A-Z change: for protocol tokens, header names, ids and keywords.
std::string asciiLower(std::string_view text);
// Full Unicode lower-casing (root locale): for names and texts people wrote.
std::string unicodeLower(std::string_view text);
// Full Unicode upper-casing (root locale): "Straße" becomes "STRASSE".
std::string unicodeUpper(std::string_view text);
// The first character upper-cased, the rest as written.
std::string unicodeUpperFirst(std::string_view text);
// Case and diacritics folded away, for forgiving comparisons.
std::string foldedForComparison(std::string_view text);

std::size_t graphemeCount(std::string_view utf8);
// The characters in order, as views into the text.
std::vector<std::string_view> graphemes(std::string_view utf8);
// The first `count` characters.
std::string graphemePrefix(std::string_view utf8, std::size_t count);

// The maximal runs of letters, marks and numbers (Unicode general categories
// L, M and N), in order; every other character, and every byte that is not
// valid UTF-8, separates them.
std::vector<std::string_view> alphanumericRuns(std::string_view utf8);

// Spaces and tabs, and C's white space.
inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

// Without leading and trailing characters from `blanks`.
std::string_view trimmed(std::string_view text, std::string_view blanks = kWhiteSpace);
// Without leading and trailing tabs and Unicode space separators.
std::string_view trimmedUnicodeBlanks(std::string_view utf8);
// Without leading and trailing white space and line breaks in Unicode's sense.
std::string_view trimmedUnicodeWhiteSpace(std::string_view utf8);

}  // namespace vexa::base
