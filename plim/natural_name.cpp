/*
 * Turns identifiers into lower-case words and condenses a symbol list into a 64-bit fingerprint.
 * Names are decoded to code points first, so that case is judged per character and not per byte.
 * The fingerprint is made in two steps, a byte string from the count and some names, then its
 * hash; a change to either step changes the resulting values.
 */
#include "plim/natural_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace plim {
namespace {

bool isUpper(UChar32 c) { return c < 0x80 ? (c >= 'A' && c <= 'Z') : u_isUUppercase(c); }
bool isLower(UChar32 c) { return c < 0x80 ? (c >= 'a' && c <= 'z') : u_isULowercase(c); }

void appendScalar(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

std::vector<UChar32> scalars(std::string_view text) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  int32_t i = 0;
  auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // A malformed sequence becomes one replacement character, so bad input still yields a name.
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

void appendName(std::string& out, const Symbol& s) {
  out += s.name;
  // The byte 0xFF never occurs in UTF-8, so the names "ab", "c" and "a", "bc" give different
  // bytes.
  out.push_back('\xFF');
}

}  // namespace

std::string plimNaturalName(std::string_view identifier) {
  auto chars = scalars(identifier);
  std::string result;
  std::string word;
  auto finishWord = [&] {
    if (word.empty()) return;
    if (!result.empty()) result.push_back(' ');
    result += word;
    word.clear();
  };
  for (size_t i = 0; i < chars.size(); ++i) {
    UChar32 c = chars[i];
    if (c == '-' || c == '_') {
      finishWord();
      continue;
    }
    if (isUpper(c) && i > 0) {
      UChar32 prev = chars[i - 1];
      // In JSONParser the P follows a capital and precedes a small letter, so the split falls
      // before P and gives "json parser". In ABC no small letter follows and the word stays whole.
      bool acronymEnds = isUpper(prev) && i + 1 < chars.size() && isLower(chars[i + 1]);
      if (acronymEnds || isLower(prev)) finishWord();
    }
    appendScalar(word, u_tolower(c));
  }
  finishWord();
  return result;
}

std::string plimFingerprintBytes(const std::vector<Symbol>& symbols) {
  std::string bytes;
  uint64_t count = symbols.size();
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
  for (size_t i = 0; i < symbols.size() && i < 10; ++i) appendName(bytes, symbols[i]);
  // Written even when it is already among the first ten: a, b gives a, b, b.
  if (!symbols.empty()) appendName(bytes, symbols.back());
  return bytes;
}

uint64_t plimSipHash13(std::string_view bytes) {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  size_t n = bytes.size();
  size_t whole = n - n % 8;
  auto byteAt = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])); };
  for (size_t off = 0; off < whole; off += 8) {
    uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= byteAt(off + i) << (8 * i);
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The top byte holds the length modulo 256, the lower ones the 0 to 7 left-over bytes. For 11
  // bytes that is 11 on top and three bytes at the bottom.
  uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
  for (size_t i = whole; i < n; ++i) last |= byteAt(i) << (8 * (i - whole));
  v3 ^= last;
  sipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t plimSymbolFingerprint(const std::vector<Symbol>& symbols) {
  return plimSipHash13(plimFingerprintBytes(symbols));
}

}  // namespace plim
