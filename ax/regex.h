#pragma once
// A compiled regular expression over UTF-8 text, with ICU's flag meanings
// (Oniguruma's Java syntax). Compiled once, searched from any thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexa::ax {

class Regex {
 public:
  // Nothing when the pattern does not compile.
  static std::unique_ptr<Regex> compile(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Byte range [first, second) of the first match at or after `from`.
  std::optional<std::pair<size_t, size_t>> search(std::string_view text, size_t from = 0) const;
  bool matchesWhole(std::string_view text) const;
  bool matchesAnywhere(std::string_view text) const { return search(text).has_value(); }
  // Every match, left to right without overlaps, replaced by `replacement`.
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  explicit Regex(void* compiled) : compiled_(compiled) {}
  void* compiled_;
};

}  // namespace vexa::ax
