/*
 * Maps the words used for page elements to tool-name prefixes and phrases, and cuts text into
 * comparable words. The tables are function-local statics, built on the first call and then handed
 * out by const reference, so callers may keep the reference. prefixForElementKind searches the
 * prefix table, while significantWords works without any table.
 */
#include "filter/scan_vocabulary.h"

#include "base/regex.h"
#include "base/text.h"

namespace vexa::ResponseFilter {

const WordSet& baseSkipClasses() {
  static const WordSet classes{"heading", "main_landmark", "navigation_landmark", "banner_landmark",
                               "footer_landmark"};
  return classes;
}

const WordMap& actionClassPhrases() {
  static const WordMap phrases{
      {"cart_action", "add to cart"},  {"buy_action", "buy now"},
      {"submit_action", "submit"},     {"subscribe_action", "subscribe"},
      {"book_action", "book"},         {"save_action", "save"},
      {"dismiss_action", "close"},     {"auth_action", "sign in"},
      {"filter_control", "filter or sort"}, {"info_reveal", "more info"},
      {"expand_section", "show more"},
  };
  return phrases;
}

// Keys have to be lower case: the last word of a kind is lower-cased before its lookup and would
// miss a key with capitals.
const WordMap& elementKindPrefixes() {
  static const WordMap prefixes{
      {"button", "click_"},   {"cta", "click_"},       {"submit", "click_"},   {"tile", "click_"},
      {"card", "click_"},     {"chip", "click_"},      {"tab", "click_"},      {"row", "click_"},
      {"cell", "click_"},     {"menuitem", "click_"},  {"input", "fill_"},     {"textbox", "fill_"},
      {"textarea", "fill_"},  {"field", "fill_"},      {"dropdown", "select_"}, {"combobox", "select_"},
      {"picker", "select_"},  {"listbox", "select_"},  {"select", "select_"}, {"selector", "select_"},
      {"checkbox", "toggle_"}, {"radio", "toggle_"},   {"toggle", "toggle_"}, {"switch", "toggle_"},
      {"link", "navigate_"},  {"anchor", "navigate_"},
  };
  return prefixes;
}

std::optional<std::string> prefixForElementKind(std::string_view kind) {
  if (kind.empty()) return std::nullopt;
  const WordMap& prefixes = elementKindPrefixes();
  if (auto it = prefixes.find(kind); it != prefixes.end()) return it->second;
  // The last piece is empty when the kind ends in white space.
  static const base::Regex lastWord = base::Regex::compile(R"(\S*\z)").value();
  // The match must reach the end of the text, so "Add to cart button" yields "button", and "Email
  // field" yields "field" and then "fill_".
  auto range = lastWord.search(kind);
  if (!range) return std::nullopt;
  // The range holds start and end offsets, while substr wants a length.
  std::string word = base::unicodeLower(kind.substr(range->first, range->second - range->first));
  if (auto it = prefixes.find(word); it != prefixes.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> significantWords(std::string_view text) {
  std::string lower = base::unicodeLower(text);
  std::vector<std::string> words;
  // Length is counted in graphemes, not bytes, so accented letters count once: "42" is dropped and
  // "123" stays. Repeated words are kept.
  for (std::string_view run : base::alphanumericRuns(lower))
    if (base::graphemeCount(run) > 2) words.emplace_back(run);
  return words;
}

}  // namespace vexa::ResponseFilter
