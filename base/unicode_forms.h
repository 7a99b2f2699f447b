#pragma once
// Unicode's view of a text below the character a reader sees: its scalar
// values, and whether two texts are the same text written differently.
#include <string>
#include <string_view>
#include <vector>

namespace vexa::base {

// The scalar values of a UTF-8 text, each as a text of its own; an
// ill-formed sequence stands as one U+FFFD.
std::vector<std::string> unicodeScalars(std::string_view utf8);

// Equal once both are in Normalization Form C: a precomposed "é" equals "e"
// followed by a combining acute accent.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace vexa::base
