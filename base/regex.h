#pragma once
// A compiled regular expression over UTF-8 text, the one engine of the
// system: Oniguruma with ICU's flag meanings (its Java syntax: `(?m)` makes
// ^ and $ match at line ends, `(?s)` lets . match a newline). Compiled once,
// searched from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vexa::base {

class Regex {
 public:
  // Byte ranges [first, second) into the searched text.
  using Range = std::pair<size_t, size_t>;
  struct Match {
    Range whole;
    // Capture groups in pattern order; nothing for a group that took no part.
    std::vector<std::optional<Range>> groups;
  };

  // The error names the pattern and what is wrong with it.
  static Result<Regex> compile(std::string_view pattern);
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  ~Regex();

  // The first match at or after byte `from`.
  std::optional<Range> search(std::string_view text, size_t from = 0) const;
  // The same, with its capture groups.
  std::optional<Match> searchWithGroups(std::string_view text, size_t from = 0) const;
  bool matchesWhole(std::string_view text) const;
  bool matchesAnywhere(std::string_view text) const { return search(text).has_value(); }
  // Every match, left to right without overlaps, replaced by `replacement`.
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  explicit Regex(void* compiled) : compiled_(compiled) {}
  void* compiled_;
};

}  // namespace vexa::base
