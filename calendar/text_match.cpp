/*
 * Checks only the shape of a URL: a well-formed scheme before the first colon, and no blanks or
 * control characters anywhere.
 */
#include "calendar/text_match.h"

#include <cctype>

namespace vexa::calendar {

bool formsURL(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  // Read as unsigned, so UTF-8 bytes from 0x80 up pass.
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

}  // namespace vexa::calendar
