/*
 * Checks, cuts and repairs UTF-8 held in byte strings. The validity check is a hand-written pass
 * that looks at lead and continuation bytes; the repair runs it first and walks the text with ICU
 * only if it fails.
 */
#include "base/utf8.h"

#include <unicode/utf8.h>

namespace vexa::base {

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    // Narrowing the second byte is enough to bar overlong forms, surrogates and values past
    // U+10FFFF: E0 9F BF would spell U+07FF in three bytes, so E0 needs at least A0.
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) len = 2;
    else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    // Must come before the reads below, which index up to i + len - 1.
    if (i + len > n) return false;
    unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < lo || second > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    i += len;
  }
  return true;
}

size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;
}

size_t utf8Boundary(std::string_view text, size_t n) {
  // Below this line text[n] exists and is the first byte left out; if it is a continuation byte,
  // the cut would split a character.
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string validUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  int64_t i = 0, length = static_cast<int64_t>(text.size());
  while (i < length) {
    int64_t at = i;
    UChar32 c;
    // The macro advances i past what it consumed and sets c negative for an ill-formed sequence.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)));
  }
  return out;
}

}  // namespace vexa::base
