#include "base/text.h"
#include "base/text_words.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace vexa::base {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ASCII without a CR LF pair: every byte is a character of its own, and the
// segmenter (costly to open for every short text) is not needed.
bool isOneByteCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) return false;
  }
  return true;
}

// Calls visit with the byte offset of every character boundary after the
// start until it returns false; false when the text could not be segmented.
template <class F>
bool forEachGraphemeEnd(std::string_view utf8, F&& visit) {
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> textGuard(ut, utext_close);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterGuard(it, ubrk_close);
  if (U_FAILURE(status)) return false;
  ubrk_setUText(it, ut, &status);
  if (U_FAILURE(status)) return false;
  for (int32_t end = ubrk_next(it); end != UBRK_DONE; end = ubrk_next(it))
    if (!visit(static_cast<size_t>(end))) break;
  return true;
}

// Spaces and tabs in Unicode's sense; line breaks are not among them.
bool isUnicodeBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Without the leading and trailing characters that `drop` picks.
template <class Drop>
std::string_view trimmedWhere(std::string_view utf8, Drop drop) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t begin = 0, end = static_cast<int32_t>(utf8.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (!drop(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (!drop(c)) break;
    end = previous;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace

namespace {

// The maximal runs of code points that `inRun` accepts; invalid bytes end runs.
template <class Predicate>
std::vector<std::string_view> runsWhere(std::string_view utf8, Predicate inRun) {
  std::vector<std::string_view> runs;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t runStart = -1;
  for (int32_t offset = 0; offset < length;) {
    int32_t start = offset;
    UChar32 c;
    U8_NEXT(bytes, offset, length, c);
    bool inWord = c >= 0 && inRun(c);
    if (inWord && runStart < 0) runStart = start;
    if (!inWord && runStart >= 0) {
      runs.push_back(utf8.substr(static_cast<size_t>(runStart), static_cast<size_t>(start - runStart)));
      runStart = -1;
    }
  }
  if (runStart >= 0) runs.push_back(utf8.substr(static_cast<size_t>(runStart)));
  return runs;
}

}  // namespace

std::vector<std::string_view> alphanumericRuns(std::string_view utf8) {
  return runsWhere(utf8, [](UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; });
}

std::vector<std::string_view> whiteSpaceSeparated(std::string_view utf8) {
  return runsWhere(utf8, [](UChar32 c) { return u_isUWhiteSpace(c) == 0; });
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicodeLower(std::string_view text) {
  auto u = fromUtf8(text);
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string unicodeUpper(std::string_view text) {
  auto u = fromUtf8(text);
  u.toUpper(icu::Locale::getRoot());
  return toUtf8(u);
}

std::string unicodeUpperFirst(std::string_view text) {
  if (text.empty()) return "";
  auto u = fromUtf8(text);
  int32_t end = u.moveIndex32(0, 1);
  icu::UnicodeString head(u, 0, end);
  head.toUpper(icu::Locale::getRoot());
  return toUtf8(head) + toUtf8(icu::UnicodeString(u, end));
}

std::string foldedForComparison(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  auto u = fromUtf8(text);
  u.foldCase();
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfd->normalize(u, status);
    if (U_SUCCESS(status)) {
      icu::UnicodeString kept;
      for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        i += U16_LENGTH(c);
      }
      u = kept;
    }
  }
  return toUtf8(u);
}

std::size_t graphemeCount(std::string_view utf8) {
  if (isOneByteCharacters(utf8)) return utf8.size();
  size_t count = 0;
  if (!forEachGraphemeEnd(utf8, [&](size_t) { return ++count, true; })) return utf8.size();
  return count;
}

std::vector<std::string_view> graphemes(std::string_view utf8) {
  std::vector<std::string_view> out;
  if (isOneByteCharacters(utf8)) {
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) out.push_back(utf8.substr(i, 1));
    return out;
  }
  size_t start = 0;
  bool segmented = forEachGraphemeEnd(utf8, [&](size_t end) {
    out.push_back(utf8.substr(start, end - start));
    start = end;
    return true;
  });
  if (!segmented) {
    out.clear();
    for (size_t i = 0; i < utf8.size(); ++i) out.push_back(utf8.substr(i, 1));
  }
  return out;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
  if (count == 0) return {};
  if (isOneByteCharacters(utf8)) return std::string(utf8.substr(0, count));
  size_t seen = 0, cut = utf8.size();
  forEachGraphemeEnd(utf8, [&](size_t end) {
    if (++seen < count) return true;
    cut = end;
    return false;
  });
  return std::string(utf8.substr(0, cut));
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view trimmedUnicodeBlanks(std::string_view utf8) { return trimmedWhere(utf8, isUnicodeBlank); }

std::string_view trimmedUnicodeWhiteSpace(std::string_view utf8) {
  return trimmedWhere(utf8, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string_view trimmedUnicodePunctuation(std::string_view utf8) {
  return trimmedWhere(utf8, [](UChar32 c) { return u_ispunct(c) != 0; });
}

}  // namespace vexa::base
