/*
 * Text helpers that work on characters as a reader sees them, not on bytes. UTF-8 input is
 * converted to ICU's UTF-16 strings, changed or measured there, and converted back. Case changes
 * use the root locale or plain folding, so results do not vary with the user's language. The two
 * role helpers work directly on bytes instead.
 */
#include "ax/text_util.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace vexa::ax {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Offsets (in UTF-16 units) of the character boundaries of `text`.
template <class F>
void forEachBoundary(const icu::UnicodeString& text, F&& f) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    // Without a break iterator each UTF-16 unit counts as a character, so an emoji made of a
    // surrogate pair counts as two.
    for (int32_t i = 1; i <= text.length(); ++i)
      if (!f(i)) return;
    return;
  }
  it->setText(text);
  // first() stands at offset 0, which is not reported; f gets the end of each character, and empty
  // text makes no calls.
  it->first();
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
    if (!f(b)) return;
}

}  // namespace

std::string lowercased(std::string_view text) {
  auto u = fromUtf8(text);
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string uppercasedFirst(std::string_view text) {
  if (text.empty()) return "";
  auto u = fromUtf8(text);
  // Steps over one whole code point, so a surrogate pair is not split. Uppercasing may lengthen
  // the text: "ßa" becomes "SSa".
  int32_t end = u.moveIndex32(0, 1);
  icu::UnicodeString head(u, 0, end);
  head.toUpper(icu::Locale::getRoot());
  return toUtf8(head) + toUtf8(icu::UnicodeString(u, end));
}

std::string prefixCharacters(std::string_view text, size_t count) {
  auto u = fromUtf8(text);
  if (count == 0) return "";
  // Stays at the full length when the text has fewer than count characters.
  int32_t cut = u.length();
  size_t seen = 0;
  forEachBoundary(u, [&](int32_t boundary) {
    if (++seen == count) {
      cut = boundary;
      return false;
    }
    return true;
  });
  return toUtf8(icu::UnicodeString(u, 0, cut));
}

size_t characterCount(std::string_view text) {
  auto u = fromUtf8(text);
  size_t n = 0;
  forEachBoundary(u, [&](int32_t) {
    ++n;
    return true;
  });
  return n;
}

std::string foldedForComparison(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  auto u = fromUtf8(text);
  // Folding comes first, then decomposition, which splits off accents so they can be dropped:
  // "Élan" gives "elan". If normalization fails, the text is still case-folded but keeps its
  // accents.
  u.foldCase();
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfd->normalize(u, status);
    if (U_SUCCESS(status)) {
      icu::UnicodeString kept;
      for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        // Advances by one or two units, depending on the code point.
        i += U16_LENGTH(c);
      }
      u = kept;
    }
  }
  return toUtf8(u);
}

std::string withoutAX(std::string_view role) {
  std::string out;
  for (size_t i = 0; i < role.size();) {
    // Matches anywhere, not only at the start: "AXTextAXField" gives "TextField".
    if (role.compare(i, 2, "AX") == 0) {
      i += 2;
      continue;
    }
    out += role[i++];
  }
  return out;
}

std::string roleText(std::string_view role) {
  // The prefix must go before lowercasing, as the match is case-sensitive. "AXTextField" becomes
  // "textfield"; only ASCII letters are changed.
  std::string out = withoutAX(role);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vexa::ax
