#include "base/unicode_forms.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/utf8.h"

namespace vexa::base {

std::vector<std::string> unicodeScalars(std::string_view utf8) {
  std::string valid = validUtf8(utf8);
  std::vector<std::string> scalars;
  for (size_t at = 0; at < valid.size();) {
    size_t length = utf8SequenceLength(static_cast<unsigned char>(valid[at]));
    scalars.push_back(valid.substr(at, length));
    at += length;
  }
  return scalars;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  auto normalized = [&](std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return nfc->normalize(u, status);
  };
  icu::UnicodeString left = normalized(a), right = normalized(b);
  return U_SUCCESS(status) && left == right;
}

}  // namespace vexa::base
