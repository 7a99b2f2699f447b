#pragma once
// Lengths and cuts in user-perceived characters: a letter with its combining
// marks or an emoji sequence counts as one.
#include <cstddef>
#include <string>
#include <string_view>

namespace vexa::recording {

std::size_t graphemeCount(std::string_view utf8);

// The first n user-perceived characters.
std::string graphemePrefix(std::string_view utf8, std::size_t n);

}  // namespace vexa::recording
