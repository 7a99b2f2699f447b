#include "stores/text_units.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace vexa::text {
namespace {

// Calls visit with the byte offset of every character boundary after the
// start until it returns false; false when the text could not be segmented.
template <class F>
bool forEachBoundary(std::string_view utf8, F&& visit) {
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

}  // namespace

size_t characterCount(std::string_view utf8) {
  size_t count = 0;
  if (!forEachBoundary(utf8, [&](size_t) { return ++count, true; })) return utf8.size();
  return count;
}

std::string prefixCharacters(std::string_view utf8, size_t count) {
  if (count == 0) return {};
  size_t seen = 0, cut = utf8.size();
  forEachBoundary(utf8, [&](size_t end) {
    if (++seen < count) return true;
    cut = end;
    return false;
  });
  return std::string(utf8.substr(0, cut));
}

}  // namespace vexa::text
