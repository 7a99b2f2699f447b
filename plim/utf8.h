#pragma once
#include <string_view>

namespace plim {

bool isValidUtf8(std::string_view text);

// The largest n' ≤ n that does not split a character of valid UTF-8 text.
size_t utf8Boundary(std::string_view text, size_t n);

}  // namespace plim
