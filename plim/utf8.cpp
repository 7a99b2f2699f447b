/*
 * Validates UTF-8 with ICU, passing ASCII bytes without a decode, and moves a byte offset back to
 * the start of the character it falls in.
 */
#include "plim/utf8.h"

#include <unicode/utf8.h>

namespace plim {

bool isValidUtf8(std::string_view text) {
  int32_t i = 0;
  auto length = static_cast<int32_t>(text.size());
  // ICU's macro indexes with int32_t, so a length that does not survive the cast is refused.
  if (static_cast<size_t>(length) != text.size()) return false;
  while (i < length) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

size_t utf8Boundary(std::string_view text, size_t n) {
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace plim
