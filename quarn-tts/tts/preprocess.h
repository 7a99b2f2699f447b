#pragma once
// The text made speakable before tokenising: whitespace and control
// characters cleaned, numbers, money and ordinals spelled in English words,
// a fixed list of English abbreviations expanded, and the result cut into
// chunks of at most 2000 bytes at sentence ends. English-only rules, applied
// to every language alike.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qtts {

inline constexpr size_t kNormalizedChunkBytes = 2000;

// Never fails; an empty list when nothing is left to say.
std::vector<std::string> qttsNormalizeText(std::string_view text);

// The cardinal reading of a run of ASCII digits; digits that do not fit in
// 64 bits come back unchanged.
std::string qttsNumberToWords(std::string_view digits);

// Words for 0 < n < 1000, without "and" or hyphens.
std::string qttsWordsUnder1000(uint32_t n);

}  // namespace qtts
