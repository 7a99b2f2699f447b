/*
 * Wraps Oniguruma so that a pattern is compiled once and then matched by byte offsets into UTF-8
 * text. compile hands the compiled handle to a Regex, which owns it until its destructor frees it;
 * replaceAll works by calling search repeatedly.
 */
#include "ax/regex.h"

#include <oniguruma.h>

#include <mutex>

namespace vexa::ax {
namespace {

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

}  // namespace

std::unique_ptr<Regex> Regex::compile(std::string_view pattern) {
  initialiseOnce();
  regex_t* compiled = nullptr;
  OnigErrorInfo info;
  auto start = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&compiled, start, start + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_JAVA, &info);
  if (rc != ONIG_NORMAL) return nullptr;
  return std::unique_ptr<Regex>(new Regex(compiled));
}

Regex::~Regex() { onig_free(static_cast<regex_t*>(compiled_)); }

std::optional<std::pair<size_t, size_t>> Regex::search(std::string_view text, size_t from) const {
  // An offset equal to the size is let through, so an empty match at the very end can still be
  // found.
  if (from > text.size()) return std::nullopt;
  auto* re = static_cast<regex_t*>(compiled_);
  OnigRegion* region = onig_region_new();
  auto begin = reinterpret_cast<const OnigUChar*>(text.data());
  auto end = begin + text.size();
  // The subject begins at begin even when the search starts later, so lookbehind sees the text
  // before `from` and region's offsets count from the start of text. A negative result, no match
  // or an error, gives an empty answer.
  int at = onig_search(re, begin, end, begin + from, end, region, ONIG_OPTION_NONE);
  std::optional<std::pair<size_t, size_t>> found;
  if (at >= 0) found = std::pair<size_t, size_t>(region->beg[0], region->end[0]);
  onig_region_free(region, 1);
  return found;
}

bool Regex::matchesWhole(std::string_view text) const {
  auto* re = static_cast<regex_t*>(compiled_);
  auto begin = reinterpret_cast<const OnigUChar*>(text.data());
  auto end = begin + text.size();
  return onig_match(re, begin, end, begin, nullptr, ONIG_OPTION_NONE) == static_cast<int>(text.size());
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  std::string out;
  size_t kept = 0;
  size_t from = 0;
  // Pattern x* on "ab" with "-" matches empty at 0, 1 and 2 and gives "-a-b-": kept stays at the
  // match end while from goes one further, so the next round copies the stepped-over byte.
  while (auto match = search(text, from)) {
    out.append(text.substr(kept, match->first - kept));
    out.append(replacement);
    kept = match->second;
    // An empty match must not stall the walk.
    from = match->second == match->first ? match->second + 1 : match->second;
    if (from > text.size()) break;
  }
  out.append(text.substr(std::min(kept, text.size())));
  return out;
}

}  // namespace vexa::ax
