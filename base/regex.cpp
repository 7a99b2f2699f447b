#include "base/regex.h"

#include <oniguruma.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vexa::base {
namespace {

void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

struct RegionDeleter {
  void operator()(OnigRegion* region) const { onig_region_free(region, 1); }
};
using Region = std::unique_ptr<OnigRegion, RegionDeleter>;

// The region of the first match at or after `from`, or nothing.
Region find(void* compiled, std::string_view text, size_t from) {
  if (from > text.size()) return nullptr;
  Region region(onig_region_new());
  auto begin = reinterpret_cast<const OnigUChar*>(text.data());
  auto end = begin + text.size();
  int at = onig_search(static_cast<regex_t*>(compiled), begin, end, begin + from, end, region.get(),
                       ONIG_OPTION_NONE);
  if (at < 0) return nullptr;
  return region;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
  initialiseOnce();
  regex_t* compiled = nullptr;
  OnigErrorInfo info{};
  auto start = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&compiled, start, start + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_JAVA, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    return Error{"bad pattern '" + std::string(pattern) + "': " + reinterpret_cast<char*>(message)};
  }
  return Regex(compiled);
}

Regex::Regex(Regex&& other) noexcept : compiled_(std::exchange(other.compiled_, nullptr)) {}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    if (compiled_) onig_free(static_cast<regex_t*>(compiled_));
    compiled_ = std::exchange(other.compiled_, nullptr);
  }
  return *this;
}

Regex::~Regex() {
  if (compiled_) onig_free(static_cast<regex_t*>(compiled_));
}

std::optional<Regex::Range> Regex::search(std::string_view text, size_t from) const {
  auto region = find(compiled_, text, from);
  if (!region) return std::nullopt;
  return Range(region->beg[0], region->end[0]);
}

std::optional<Regex::Match> Regex::searchWithGroups(std::string_view text, size_t from) const {
  auto region = find(compiled_, text, from);
  if (!region) return std::nullopt;
  Match match{Range(region->beg[0], region->end[0]), {}};
  for (int i = 1; i < region->num_regs; ++i) {
    if (region->beg[i] < 0) match.groups.emplace_back();
    else match.groups.emplace_back(Range(region->beg[i], region->end[i]));
  }
  return match;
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

}  // namespace vexa::base
