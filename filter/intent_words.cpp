/*
 * Turns free text into a verb or a list of content words by way of fixed tables. The word and
 * pattern tables are function-local statics, built on the first call and handed out by const
 * reference, so callers share one copy and need no set-up order. Text reaches a verb by two roads:
 * verbFromWords looks for phrases in it, while verbFromQueryPrefix goes through an element kind to
 * a tool-name prefix and from there to the verb. A lookup that finds no verb returns an empty
 * optional and leaves the fallback to its caller.
 */
#include "filter/intent_words.h"

#include "base/text.h"

namespace vexa::ResponseFilter {

// Group order settles texts that hold phrases of several groups, so moving a group changes
// answers. A blank inside a phrase is the sole word boundary: "go " is not found in "cargo" but is
// found in "cargo ship".
const std::vector<VerbGroup>& verbGroups() {
  static const std::vector<VerbGroup> groups{
      {"toggle", {"toggle", "check", "uncheck", "enable", "disable", "switch on", "switch off", "turn on",
                  "turn off"}},
      {"select", {"pick ", "choose", "select ", "option", "dropdown"}},
      {"type", {"enter ", "type ", "fill ", "input ", "write ", "key in", "search for", "query"}},
      {"submit", {"submit", "send ", "go ", "confirm", " search"}},
      {"click", {"click", "tap ", "press ", "open ", "view ", "show ", " see ", "navigate", "go to", "follow"}},
  };
  return groups;
}

// Holds no word shorter than three letters, because contentTokens has already lost those when it
// looks here. Entries must be lower-case to be found.
const WordSet& stopWords() {
  static const WordSet words{"the",  "and",   "for",   "with", "your", "our",  "from", "this", "that",
                             "these", "those", "you",  "are",  "was",  "were", "have", "has",  "had"};
  return words;
}

// Each pair is listed in one order only, so a reader that cares for both directions has to test
// both.
const std::vector<std::pair<std::string_view, std::string_view>>& oppositeWordPairs() {
  static const std::vector<std::pair<std::string_view, std::string_view>> pairs{
      {"in", "up"}, {"login", "signup"}, {"yes", "no"}, {"accept", "reject"}, {"enable", "disable"}};
  return pairs;
}

const std::vector<std::string_view>& noisyContainerWords() {
  static const std::vector<std::string_view> words{
      "swiper",     "carousel",    "story",     "explore",   "inspiration", "banner",  "promo",
      "hero",       "testimonial", "marquee",   "footer",    "contentinfo", "legal",   "copyright",
      "disclaimer", "policies",    "cookie",    "breadcrumb", "crumb",      "textref", "rsl",
      "refinement", "refine",      "autosuggest", "autocomplete", "facet",  "related"};
  return words;
}

const std::vector<std::string_view>& actionContainerWords() {
  static const std::vector<std::string_view> words{"form",     "search", "srp",    "results", "checkout",
                                                   "cart",     "booking", "submit", "cta"};
  return words;
}

const WordSet& urlQueryKeys() {
  static const WordSet keys{"k", "q", "query", "text", "search", "s"};
  return keys;
}

// A pattern closed by $ wants the whole label: "home" matches, "home decor" does not. One that
// ends in \b or is left open also takes longer labels, such as "about us".
const std::vector<base::Regex>& boilerplateLabelPatterns() {
  static const std::vector<base::Regex> patterns = [] {
    // The count is part of the type: one source too many fails to compile, while a count set too
    // high leaves empty patterns at the end, and an empty regex matches every label.
    static constexpr std::array<std::string_view, 47> sources{
        R"(^about\b)",
        R"(^search(\s|$))",
        R"(^home$)",
        R"(^privacy(\s+policy)?\b)",
        R"(^terms(\s+of\s+(service|use))?\b)",
        R"(^contact(\s+us)?\b)",
        R"(^careers?\b)",
        R"(^login$)",
        R"(^log\s*in$)",
        R"(^sign\s*(up|in)$)",
        R"(^(facebook|twitter|instagram|linkedin|youtube|tiktok|pinterest|x|threads)$)",
        R"(\blogo$)",
        R"(^cookie)",
        R"(^accessibility\b)",
        R"(^sitemap$)",
        R"(^help( center)?$)",
        R"(^our\s+company)",
        R"(^legal\b)",
        R"(^copyright\b)",
        R"(^close$)",
        R"(^cancel$)",
        R"(^okay?$)",
        R"(^dismiss$)",
        R"(^skip$)",
        R"(^back$)",
        R"(^next$)",
        R"(^previous$)",
        R"(^continue$)",
        R"(^submit$)",
        R"(^x$)",
        R"(^learn\s+more$)",
        R"(^see\s+(more|options?|all|details?)$)",
        R"(^view\s+(all|details?|more)$)",
        R"(^read\s+more$)",
        R"(^shop\s+now$)",
        R"(^get\s+started$)",
        R"(^try\s+(it\s+)?(free|now)$)",
        R"(^play(\s+sponsored\s+video)?$)",
        R"(^sponsored(\s+.*)?$)",
        R"(^advertisement$)",
        R"(^ads?$)",
        R"(^aprs?\s+as\s+low\s+as)",
        R"(^from\s+\$)",
        R"(^only\s+\$)",
        R"(^starts?\s+(at|from)\s+\$)",
        R"(^save\s+up\s+to)",
        R"(^up\s+to\s+\d+%\s+off)",
    };
    std::vector<base::Regex> compiled;
    compiled.reserve(sources.size());
    // Compiled in list order, so a pattern's index in the result is its index in the source list.
    for (std::string_view source : sources) compiled.push_back(base::Regex::compile(source).value());
    return compiled;
  }();
  return patterns;
}

std::vector<std::string> contentTokens(std::string_view text) {
  std::vector<std::string> tokens = significantWords(text);
  std::erase_if(tokens, [](const std::string& word) { return stopWords().contains(word); });
  return tokens;
}

// The first phrase in table order wins, not the one that stands first in the text: "open the
// dropdown" gives "select", since "dropdown" is tried before "open ".
std::optional<std::string> verbFromWords(std::string_view text) {
  std::string lower = base::unicodeLower(text);
  for (const VerbGroup& group : verbGroups())
    for (std::string_view phrase : group.phrases)
      if (lower.find(phrase) != std::string::npos) return std::string(group.verb);
  return std::nullopt;
}

std::optional<std::string> verbForPrefix(std::optional<std::string_view> prefix) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> verbs{{
      {"click_", "click"},
      {"fill_", "type"},
      {"select_", "select"},
      {"toggle_", "toggle"},
      {"navigate_", "click"},
  }};
  // A missing prefix becomes the empty text, which equals no key, so both end as no verb.
  std::string_view wanted = prefix.value_or("");
  for (const auto& [known, verb] : verbs)
    if (known == wanted) return std::string(verb);
  return std::nullopt;
}

std::optional<std::string> verbFromQueryPrefix(std::string_view query) {
  if (query.empty()) return std::nullopt;
  // No verb comes back either when the query names no known kind or when the kind's prefix is not
  // in the table. "search textbox" ends as "type", which only the "fill_" entry yields.
  auto prefix = prefixForElementKind(query);
  if (!prefix) return std::nullopt;
  return verbForPrefix(*prefix);
}

}  // namespace vexa::ResponseFilter
