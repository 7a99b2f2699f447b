#include "research/html_to_markdown.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "base/text.h"

namespace vexa::research {
namespace {

using base::Regex;

// One rewrite: a pattern, its template ($1, $2 insert captures unchanged),
// and the literal closing text every match ends with, when there is one.
// Once that text no longer follows the search position no match can, so a
// page of unclosed tags is not searched to its end from every opening tag.
//
// A paired rewrite ("<tag[^>]*>([\s\S]*?)</tag>") is searched as its two
// halves: the opening tag by the pattern (it ends at the first ">" after
// the name, since [^>]* cannot pass one) and the closing tag as plain text
// from there. That finds the same matches as the whole pattern, without
// the engine keeping a backtracking entry for every character of a long
// element's body.
struct Rewrite {
  Regex pattern;
  std::string replacement;
  std::string closing;  // lower case; empty when the pattern has no fixed end
  bool paired = false;  // the pattern is the opening tag alone
};

Regex compiled(const std::string& pattern) { return Regex::compile(pattern).value(); }

std::string expand(std::string_view text, const Regex::Match& match, std::string_view replacement) {
  std::string out;
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '1' && replacement[i + 1] <= '9') {
      size_t group = static_cast<size_t>(replacement[++i] - '1');
      if (group < match.groups.size() && match.groups[group])
        out.append(text.substr(match.groups[group]->first, match.groups[group]->second - match.groups[group]->first));
      continue;
    }
    out.push_back(c);
  }
  return out;
}

struct Found {
  size_t begin = 0, end = 0;
  Regex::Match match;  // groups as the whole pattern would give them
};

// The first match at or after `from`, given the text's lower-case copy.
std::optional<Found> findMatch(std::string_view text, const std::string& lower, size_t from, const Rewrite& rewrite) {
  if (!rewrite.paired) {
    auto match = rewrite.pattern.searchWithGroups(text, from);
    if (!match) return std::nullopt;
    return Found{match->whole.first, match->whole.second, *match};
  }
  auto opening = rewrite.pattern.search(text, from);
  if (!opening) return std::nullopt;
  size_t closing = lower.find(rewrite.closing, opening->second);
  if (closing == std::string::npos) return std::nullopt;
  Regex::Match match{{opening->first, closing + rewrite.closing.size()}, {Regex::Range(opening->second, closing)}};
  return Found{opening->first, closing + rewrite.closing.size(), std::move(match)};
}

std::string apply(std::string_view text, const Rewrite& rewrite) {
  std::string lower = rewrite.closing.empty() ? std::string() : base::asciiLower(text);
  size_t searchable = text.size();
  if (!rewrite.closing.empty()) {
    size_t last = lower.rfind(rewrite.closing);
    searchable = last == std::string::npos ? 0 : last + rewrite.closing.size();
  }
  std::string out;
  out.reserve(text.size());
  size_t kept = 0;
  size_t from = 0;
  while (from < searchable) {
    auto found = findMatch(text, lower, from, rewrite);
    if (!found) break;
    out.append(text.substr(kept, found->begin - kept));
    out.append(expand(text, found->match, rewrite.replacement));
    kept = found->end;
    from = found->end > found->begin ? found->end : found->end + 1;
  }
  out.append(text.substr(std::min(kept, text.size())));
  return out;
}

// The first match's group 1, when there is one.
std::optional<std::string> firstRegion(std::string_view text, const Rewrite& region) {
  auto found = findMatch(text, base::asciiLower(text), 0, region);
  if (!found || found->match.groups.empty() || !found->match.groups[0]) return std::nullopt;
  auto [begin, end] = *found->match.groups[0];
  return std::string(text.substr(begin, end - begin));
}

Rewrite paired(const std::string& tag, std::string replacement) {
  return {compiled("(?i)<" + tag + "[^>]*>"), std::move(replacement), "</" + tag + ">", true};
}

struct Rewrites {
  std::vector<Rewrite> regions;
  std::vector<Rewrite> steps;
  Regex titleOpening = compiled("<title[^>]*>");
  Regex bodyOpening = compiled("<body[^>]*>");
  Rewrite blankLines{compiled("\\n{3,}"), "\n\n", ""};
  Rewrite blankRuns{compiled("[ \\t]{2,}"), " ", ""};

  Rewrites() {
    regions.push_back(paired("main", ""));
    regions.push_back(paired("article", ""));
    for (const char* removed : {"script", "style", "nav", "footer", "header", "iframe", "noscript", "svg", "form"})
      steps.push_back(paired(removed, ""));
    steps.push_back({compiled("<!--"), "", "-->", true});
    for (int level = 1; level <= 6; ++level) {
      std::string n = std::to_string(level);
      steps.push_back(paired("h" + n, "\n\n" + std::string(level, '#') + " $1\n\n"));
    }
    const std::string fence = "\n\n```\n$1\n```\n\n";
    steps.push_back({compiled("(?i)<pre[^>]*>\\s*<code[^>]*>([\\s\\S]*?)</code>\\s*</pre>"), fence, "</pre>"});
    steps.push_back(paired("pre", fence));
    steps.push_back(paired("code", "`$1`"));
    steps.push_back(paired("strong", "**$1**"));
    steps.push_back(paired("b", "**$1**"));
    steps.push_back(paired("em", "*$1*"));
    steps.push_back(paired("i", "*$1*"));
    steps.push_back({compiled("(?i)<a[^>]*href=\"([^\"]*)\"[^>]*>([\\s\\S]*?)</a>"), "[$2]($1)", "</a>"});
    steps.push_back(paired("li", "\n- $1"));
    steps.push_back({compiled("(?i)<(?:p|div)[^>]*>"), "\n\n", ""});
    steps.push_back({compiled("(?i)</(?:p|div)>"), "\n", ""});
    steps.push_back({compiled("(?i)<br\\s*/?>"), "\n", ""});
    steps.push_back({compiled("(?i)<hr[^>]*/?>"), "\n\n---\n\n", ""});
    steps.push_back(paired("th", "| $1 "));
    steps.push_back(paired("td", "| $1 "));
    steps.push_back({compiled("(?i)</tr>"), "|\n", ""});
    steps.push_back({compiled("<[^>]+>"), "", ">"});
  }
};

const Rewrites& rewrites() {
  static const Rewrites all;
  return all;
}

std::string title(std::string_view html) {
  auto opening = rewrites().titleOpening.search(html);
  if (!opening) return "";
  size_t closing = html.find("</title>", opening->second);
  if (closing == std::string_view::npos) return "";
  return decodeEntities(base::trimmedUnicodeWhiteSpace(html.substr(opening->second, closing - opening->second)));
}

std::string mainRegion(std::string_view html) {
  for (const auto& region : rewrites().regions)
    if (auto content = firstRegion(html, region)) return *content;
  if (auto opening = rewrites().bodyOpening.search(html)) {
    size_t closing = html.find("</body>", opening->second);
    if (closing != std::string_view::npos) return std::string(html.substr(opening->second, closing - opening->second));
  }
  return std::string(html);
}

void appendCodePoint(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isScalarValue(uint64_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Each reference whose digits read as a scalar value within the type's
// range becomes that character; others stay as written.
template <class Number>
std::string decodeReferences(std::string_view text, const Regex& reference, int base) {
  std::string out;
  size_t kept = 0;
  size_t from = 0;
  while (auto match = reference.searchWithGroups(text, from)) {
    auto [begin, end] = match->whole;
    auto [digitsBegin, digitsEnd] = *match->groups[0];
    Number value{};
    auto [stop, error] = std::from_chars(text.data() + digitsBegin, text.data() + digitsEnd, value, base);
    bool whole = error == std::errc() && stop == text.data() + digitsEnd;
    // The digits carry no sign, so the value is never negative.
    if (whole && isScalarValue(static_cast<uint64_t>(value))) {
      out.append(text.substr(kept, begin - kept));
      appendCodePoint(out, static_cast<uint32_t>(value));
      kept = end;
    }
    from = end;
  }
  out.append(text.substr(kept));
  return out;
}

void replacePlain(std::string& text, std::string_view entity, std::string_view character) {
  std::string out;
  size_t kept = 0;
  for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, kept)) {
    out.append(text, kept, at - kept);
    out.append(character);
    kept = at + entity.size();
  }
  out.append(text, kept);
  text = std::move(out);
}

}  // namespace

std::string decodeEntities(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&amp;", "&"},        {"&lt;", "<"},           {"&gt;", ">"},           {"&quot;", "\""},
      {"&#39;", "'"},        {"&apos;", "'"},         {"&nbsp;", " "},         {"&#x27;", "'"},
      {"&#x2F;", "/"},       {"&mdash;", "\u2014"},   {"&ndash;", "\u2013"},   {"&hellip;", "\u2026"},
      {"&lsquo;", "'"},      {"&rsquo;", "'"},        {"&ldquo;", "\u201C"},   {"&rdquo;", "\u201D"},
  };
  static const Regex decimal = compiled("&#(\\d+);");
  static const Regex hexadecimal = compiled("&#x([0-9a-fA-F]+);");
  std::string out(text);
  for (auto [entity, character] : kNamed) replacePlain(out, entity, character);
  out = decodeReferences<int64_t>(out, decimal, 10);
  return decodeReferences<uint32_t>(out, hexadecimal, 16);
}

MarkdownPage htmlToMarkdown(std::string_view html) {
  MarkdownPage page;
  page.title = title(html);
  std::string content = mainRegion(html);
  for (const auto& step : rewrites().steps) content = apply(content, step);
  content = decodeEntities(content);
  content = apply(content, rewrites().blankLines);
  content = apply(content, rewrites().blankRuns);
  page.markdown = std::string(base::trimmedUnicodeWhiteSpace(content));
  return page;
}

}  // namespace vexa::research
