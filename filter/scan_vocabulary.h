#pragma once
// The two vocabularies in which page elements are spoken of: the element
// kinds an agent names in a query and the DOM classifier's class labels,
// tied to tool-name prefixes and readable phrases. Built once, never changed.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::ResponseFilter {

using WordSet = std::set<std::string, std::less<>>;
using WordMap = std::map<std::string, std::string, std::less<>>;

// Classes that describe page structure rather than an action.
const WordSet& baseSkipClasses();
// Class label → the words that stand for it in a candidate label.
const WordMap& actionClassPhrases();
// Lower-case element kind → the prefix of the tools that act on it.
const WordMap& elementKindPrefixes();

// The prefix for a kind as an agent wrote it ("Add to cart button"): the
// kind itself, else its last blank-separated word lower-cased.
std::optional<std::string> prefixForElementKind(std::string_view kind);

// Lower-case words of more than two characters, in text order.
std::vector<std::string> significantWords(std::string_view text);

}  // namespace vexa::ResponseFilter
