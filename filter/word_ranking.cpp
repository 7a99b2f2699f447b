// The scan filter without the embedding model: the agent's purpose still
// narrows the page to a few elements, by the words they share with it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "filter/element_fields.h"
#include "filter/intent_words.h"
#include "filter/response_filter.h"
#include "filter/scan_vocabulary.h"

namespace vexa::ResponseFilter {
namespace {

constexpr size_t kMostSuggestions = 3;

struct Match {
  const json* element;
  size_t hits;    // words some word of the element starts with
  size_t exact;   // words the element holds whole
  size_t length;
};

// The purpose's content words and its numbers, which name an item as well as a word does.
std::vector<std::string> requestWords(std::string_view purpose) {
  std::vector<std::string> words = contentTokens(purpose);
  std::string lower = base::unicodeLower(purpose);
  for (std::string_view run : base::alphanumericRuns(lower))
    if (run.size() <= 2 && std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; }))
      words.emplace_back(run);
  return words;
}

// The elements in scope holding at least one of the words, most words first,
// then most words whole, then the shorter text (the closer fit to the purpose).
std::vector<Match> matches(const std::vector<std::string>& words, const json& list, bool isWeb,
                           const std::optional<NameSet>& scope) {
  std::vector<Match> found;
  for (const json& element : list) {
    const std::string* identity = filter::textField(element, isWeb ? "name" : "tool");
    if (scope && (!identity || !scope->contains(*identity))) continue;
    std::string text = elementSearchText(element, isWeb);
    auto tokens = base::alphanumericRuns(text);
    Match match{&element, 0, 0, text.size()};
    for (const std::string& word : words) {
      bool whole = false, prefix = false;
      for (std::string_view token : tokens) {
        whole = whole || token == word;
        prefix = prefix || token.starts_with(word);
      }
      match.hits += prefix ? 1 : 0;
      match.exact += whole ? 1 : 0;
    }
    if (match.hits > 0) found.push_back(match);
  }
  std::stable_sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
    if (a.hits != b.hits) return a.hits > b.hits;
    if (a.exact != b.exact) return a.exact > b.exact;
    return a.length < b.length;
  });
  return found;
}

}  // namespace

json wordRankedSuggestions(std::string_view phrase, const json& list, bool isWeb,
                           const std::optional<NameSet>& prefixAllowed, const std::optional<std::string>& verb) {
  json suggestions = json::array();
  std::vector<std::string> words = requestWords(purposeCut(phrase));
  if (words.empty()) return suggestions;
  auto found = matches(words, list, isWeb, prefixAllowed);
  // An element of another kind than the one named is still better than none.
  if (found.empty() && prefixAllowed) found = matches(words, list, isWeb, std::nullopt);
  for (size_t i = 0; i < found.size() && i < kMostSuggestions; ++i) {
    json suggestion = compactSuggestion(*found[i].element, verb);
    char score[16];
    std::snprintf(score, sizeof score, "%.3f", static_cast<double>(found[i].hits) / static_cast<double>(words.size()));
    suggestion["score"] = score;
    suggestions.push_back(std::move(suggestion));
  }
  return suggestions;
}

std::string wordRankingHint(bool nothingFound) {
  std::string hint =
      "Ranked by shared words only: ranking by meaning needs the embedding model, which is not loaded.";
  if (nothingFound)
    hint += " No element shares a word with the purpose: try the words of its visible label, another `element`, or "
            "`web vision_click { search_phrase: \"<visible label>\" }`.";
  return hint;
}

}  // namespace vexa::ResponseFilter
