/*
 * Counts and cuts UTF-8 text by grapheme cluster with ICU's character iterator; both public
 * functions share one walk, one using its count, the other its byte offset.
 */
#include "recording/grapheme_text.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace vexa::recording {
namespace {

// Walks grapheme boundaries; answers the UTF-8 byte offset after `limit`
// characters (or the end) and the number of characters walked.
std::pair<std::size_t, std::size_t> walk(std::string_view utf8, std::size_t limit) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator the whole text is kept and code points are counted instead.
  if (U_FAILURE(status)) return {utf8.size(), static_cast<std::size_t>(text.countChar32())};
  it->setText(text);
  std::size_t count = 0;
  int32_t end = it->first();
  // For "e", U+0301, "x" and limit 1, end stops at UTF-16 offset 2.
  for (int32_t next = it->next(); next != icu::BreakIterator::DONE && count < limit;
       next = it->next()) {
    end = next;
    ++count;
  }
  // Boundaries are UTF-16 offsets; converting the prefix back gives bytes, 3 in that example.
  std::string prefix;
  text.tempSubString(0, end).toUTF8String(prefix);
  return {prefix.size(), count};
}

}  // namespace

std::size_t graphemeCount(std::string_view utf8) { return walk(utf8, SIZE_MAX).second; }

std::string graphemePrefix(std::string_view utf8, std::size_t n) {
  return std::string(utf8.substr(0, walk(utf8, n).first));
}

}  // namespace vexa::recording
