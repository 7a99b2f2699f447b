#pragma once
// The words with which an agent's intent text and a tool's label are read:
// the phrases that reveal a request's verb, the verb of each tool-name
// prefix, stop words, site-chrome and teaser patterns, opposite action words,
// the container words of noisy and action-bearing page parts, and the URL
// query keys that carry search text. Built once, never changed.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "filter/scan_vocabulary.h"

namespace vexa::ResponseFilter {

struct VerbGroup {
  std::string_view verb;
  std::vector<std::string_view> phrases;
};

// Tested in order; a phrase matches as a substring, blanks included.
const std::vector<VerbGroup>& verbGroups();
const WordSet& stopWords();
const std::vector<std::pair<std::string_view, std::string_view>>& oppositeWordPairs();
const std::vector<std::string_view>& noisyContainerWords();
const std::vector<std::string_view>& actionContainerWords();
const WordSet& urlQueryKeys();
// Searched, case-sensitively, in a trimmed lower-cased label; each pattern
// carries its own anchors.
const std::vector<base::Regex>& boilerplateLabelPatterns();

// Lower-case words of at least three characters that are no stop words, in
// text order, duplicates kept.
std::vector<std::string> contentTokens(std::string_view text);
std::optional<std::string> verbFromWords(std::string_view text);
// "click_" → "click"; the underscore belongs to the prefix.
std::optional<std::string> verbForPrefix(std::optional<std::string_view> prefix);
std::optional<std::string> verbFromQueryPrefix(std::string_view query);

}  // namespace vexa::ResponseFilter
