#pragma once
// UTF-8 validity as strict decoders see it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
#include <string_view>

namespace vexa::base {

bool isValidUtf8(std::string_view text);

}  // namespace vexa::base
