/*
 * Compiles UTF-8 patterns with Oniguruma and lists their matches in a text as byte ranges. compile
 * sets the library up once, then gives the compiled pattern to a TokenizerRegex, which frees it
 * when destroyed. findAll searches from left to right under the object's lock, so matches come in
 * order and do not overlap.
 */
#include <oniguruma.h>

#include "plim/tokenizer_text.h"

// Oniguruma and ICU both define UChar, so the pattern engine lives apart.
namespace plim {
namespace {

using vexa::Error;
using vexa::Result;

// call_once lets threads compile their first patterns at the same time.
void initOniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  // A stray continuation byte counts as one, so a search always moves on.
  return 1;
}

}  // namespace

Result<std::shared_ptr<TokenizerRegex>> TokenizerRegex::compile(std::string_view pattern) {
  initOniguruma();
  std::shared_ptr<TokenizerRegex> compiled(new TokenizerRegex);
  OnigRegex regex = nullptr;
  OnigErrorInfo info{};
  auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&regex, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_JAVA, &info);
  // On failure regex_ is never set, and the destructor skips onig_free.
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    return Error{"bad pattern '" + std::string(pattern) + "': " + reinterpret_cast<char*>(message)};
  }
  compiled->regex_ = regex;
  return compiled;
}

TokenizerRegex::~TokenizerRegex() {
  if (regex_) onig_free(static_cast<OnigRegex>(regex_));
}

std::vector<std::pair<size_t, size_t>> TokenizerRegex::findAll(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> matches;
  auto* base = reinterpret_cast<const OnigUChar*>(text.data());
  auto* end = base + text.size();
  std::lock_guard lock(mutex_);
  OnigRegion* region = onig_region_new();
  size_t at = 0;
  // The end itself is searched too: "a*" on "ba" gives (0,0), (1,2) and (2,2).
  while (at <= text.size()) {
    int found = onig_search(static_cast<OnigRegex>(regex_), base, end, base + at, end, region,
                            ONIG_OPTION_NONE);
    if (found < 0) break;
    size_t begin = static_cast<size_t>(region->beg[0]);
    size_t stop = static_cast<size_t>(region->end[0]);
    matches.emplace_back(begin, stop);
    // An empty match moves on by one character so the search always advances.
    at = stop > begin ? stop : stop + (stop < text.size() ? utf8Length(base[stop]) : 1);
  }
  onig_region_free(region, 1);
  return matches;
}

}  // namespace plim
