#pragma once
// Unicode text operations where the system counts what a reader sees:
// characters are extended grapheme clusters.
#include <string>
#include <string_view>

namespace vexa::ax {

std::string lowercased(std::string_view text);
std::string uppercasedFirst(std::string_view text);
// The first `count` characters.
std::string prefixCharacters(std::string_view text, size_t count);
size_t characterCount(std::string_view text);
// Case and diacritics folded away, for forgiving comparisons.
std::string foldedForComparison(std::string_view text);
// ASCII-only: every "AX" removed and the rest lower-cased ("AXPopUpButton" -> "popupbutton").
std::string roleText(std::string_view role);
// Every "AX" removed ("AXSplitGroup" -> "SplitGroup").
std::string withoutAX(std::string_view role);

}  // namespace vexa::ax
