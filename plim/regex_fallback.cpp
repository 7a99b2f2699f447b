/*
 * Finds definitions in source text with regular expressions alone, without a syntax tree. Each
 * pattern of the language is run over the whole source, and each match gives a name, whose line
 * then anchors the search upwards for comments and downwards for a body. Line numbers count from 1
 * throughout, so line n is lines[n - 1]. The symbols come pattern by pattern, not in source order,
 * until the final sort.
 */
#include "plim/regex_fallback.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/regex.h"
#include "base/text.h"
#include "plim/natural_name.h"
#include "plim/source_walk.h"
#include "plim/syntax.h"
#include "plim/table_walker.h"

namespace plim {
namespace {

// The first capture group of every pattern must be the name, as the caller reads no other. (?m)
// lets ^ match at each line start. The lists are built once, on first use, and returned by
// reference.
const std::vector<const char*>& patternsOf(PlimLanguage language) {
  static const std::vector<const char*> python = {
      R"((?m)^\s*(?:async\s+)?def\s+(\w+))",
      R"((?m)^\s*class\s+(\w+))",
  };
  static const std::vector<const char*> javascript = {
      R"((?m)^\s*(?:export\s+)?(?:async\s+)?function\s+(\w+))",
      R"((?m)^\s*(?:export\s+)?class\s+(\w+))",
      R"((?m)^\s*(?:export\s+)?(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?\()",
      R"((?m)^\s*(?:export\s+)?(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:\([^)]*\)|[a-zA-Z_]\w*)\s*=>)",
      R"((?m)^\s*(?:export\s+)?interface\s+(\w+))",
      R"((?m)^\s*(?:export\s+)?type\s+(\w+))",
  };
  // Without leading \s* these match only at the start of a line, so indented declarations are
  // passed over.
  static const std::vector<const char*> go = {
      R"((?m)^func\s+(?:\([^)]+\)\s+)?(\w+))",
      R"((?m)^type\s+(\w+)\s+struct)",
      R"((?m)^type\s+(\w+)\s+interface)",
  };
  static const std::vector<const char*> java = {
      R"((?m)^\s*(?:public\s+|private\s+|protected\s+)?(?:static\s+)?(?:final\s+)?(?:abstract\s+)?(?:synchronized\s+)?(?:\w+(?:<[^>]*>)?\s+)(\w+)\s*\()",
      R"((?m)^\s*(?:public\s+|private\s+|protected\s+)?(?:abstract\s+)?(?:final\s+)?class\s+(\w+))",
      R"((?m)^\s*(?:public\s+|private\s+|protected\s+)?interface\s+(\w+))",
  };
  static const std::vector<const char*> ruby = {
      R"((?m)^\s*def\s+(?:self\.)?(\w+[!?]?))",
      R"((?m)^\s*class\s+(\w+))",
      R"((?m)^\s*module\s+(\w+))",
  };
  static const std::vector<const char*> none;
  switch (language) {
    case PlimLanguage::Python: return python;
    case PlimLanguage::JavaScript:
    case PlimLanguage::TypeScript: return javascript;
    case PlimLanguage::Go: return go;
    case PlimLanguage::Java: return java;
    case PlimLanguage::Ruby: return ruby;
    // Tsx, C, Rust and Swift have no patterns, so the fallback returns no symbols for them.
    default: return none;
  }
}

// The offset of the first character at or after `from` that is not white space.
size_t firstNonSpace(std::string_view text, size_t from, size_t end) {
  auto i = static_cast<int32_t>(from);
  auto length = static_cast<int32_t>(end);
  while (i < length) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // A malformed byte counts as text and ends the search.
    if (c < 0 || !u_isUWhiteSpace(c)) return static_cast<size_t>(at);
  }
  return end;
}

size_t leadingSpace(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// Walks up from the line above the definition and stops at the first blank or non-comment line, so
// only a comment block touching the definition counts.
std::string docAbove(const std::vector<std::string_view>& lines, size_t line) {
  if (line <= 1 || lines.size() < line) return {};
  std::vector<std::string> pieces;
  for (size_t k = line - 1; k >= 1; --k) {
    auto text = vexa::base::trimmed(lines[k - 1]);
    if (text.empty()) break;
    // A //! line also starts with //, so this test must come first for the ! to be stripped as
    // well.
    if (text.size() >= 3 && (startsWith(text, "///") || startsWith(text, "//!"))) {
      pieces.emplace_back(vexa::base::trimmed(removeLeadingChars(removeLeadingChars(text, '/'), '!')));
    } else if (startsWith(text, "#") || startsWith(text, "//")) {
      pieces.emplace_back(vexa::base::trimmed(removeLeadingChars(removeLeadingChars(text, '#'), '/')));
    } else {
      break;
    }
  }
  return plimCapJoinedDoc(pieces);
}

bool indentationBodies(PlimLanguage language) {
  return language == PlimLanguage::Python || language == PlimLanguage::Ruby;
}

// Takes at most 30 lines, the definition's own included, and stops early once the text passes 1499
// bytes, counting a newline per line. Python and Ruby bodies end by indentation, the others by
// braces.
std::string bodyFrom(const std::vector<std::string_view>& lines, size_t line,
                     PlimLanguage language) {
  if (lines.size() < line) return {};
  size_t last = std::min(lines.size(), line + 29);
  size_t running = 0;
  size_t indent = leadingSpace(lines[line - 1]);
  int depth = 0;
  bool braceSeen = false;
  std::vector<std::string_view> taken;
  for (size_t k = line; k <= last; ++k) {
    std::string_view text = lines[k - 1];
    bool first = k == line;
    auto trimmed = vexa::base::trimmed(text);
    if (indentationBodies(language)) {
      taken.push_back(text);
      running += text.size() + 1;
      if (running > 1499) break;
      // A line back at the definition's indent or further left ends the body and is dropped. Blank
      // lines and lines starting with # do not end it, and the first line is exempt because it
      // sets the indent.
      if (!first && !trimmed.empty() && trimmed.front() != '#' && leadingSpace(text) <= indent) {
        taken.pop_back();
        break;
      }
      continue;
    }
    taken.push_back(text);
    running += text.size() + 1;
    if (running > 1499) break;
    for (char c : text) {
      if (c == '{') {
        ++depth;
        braceSeen = true;
      } else if (c == '}') {
        --depth;
      }
    }
    // Judged after the whole line, so a body such as {} that opens and closes on the definition
    // line ends there.
    if (braceSeen && depth < 1) break;
    // Until a brace appears, a blank line ends the body and is left out, while a closing semicolon
    // ends it and is kept, as in type A = B;
    if (!braceSeen) {
      if (!first && trimmed.empty()) {
        taken.pop_back();
        break;
      }
      if (!trimmed.empty() && trimmed.back() == ';') break;
    }
  }
  std::string body;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (i) body.push_back('\n');
    body += taken[i];
  }
  return body;
}

}  // namespace

std::vector<Symbol> plimRegexFallback(PlimLanguage language, std::string_view source,
                                      std::string_view project, std::string_view file) {
  std::vector<Symbol> symbols;
  auto lines = splitLines(source);
  std::vector<size_t> lineStarts{0};
  for (size_t i = 0; i < source.size(); ++i)
    if (source[i] == '\n') lineStarts.push_back(i + 1);
  for (const char* pattern : patternsOf(language)) {
    auto regex = vexa::base::Regex::compile(pattern);
    if (!regex) continue;
    size_t at = 0;
    while (at <= source.size()) {
      auto match = regex->searchWithGroups(source, at);
      if (!match) break;
      auto [matchStart, matchEnd] = match->whole;
      // An empty match moves on by one byte so the search always advances.
      at = std::max(matchEnd, matchStart + 1);
      if (match->groups.empty() || !match->groups[0]) continue;
      auto [nameStart, nameEnd] = *match->groups[0];
      std::string name(source.substr(nameStart, nameEnd - nameStart));
      if (name.empty() || name.front() == '_') continue;
      size_t definition = firstNonSpace(source, matchStart, matchEnd);
      // Counts the line starts at or before the definition, which is its line number: with starts
      // 0, 5, 9 and a definition at 5 the result is 2.
      size_t line = static_cast<size_t>(
          std::upper_bound(lineStarts.begin(), lineStarts.end(), definition) - lineStarts.begin());
      Symbol s;
      // Must come before the next line, which moves name away.
      s.natural_name = plimNaturalName(name);
      s.name = std::move(name);
      s.file = file;
      s.line = static_cast<uint32_t>(line);
      s.project = project;
      s.doc = docAbove(lines, line);
      s.body = bodyFrom(lines, line, language);
      symbols.push_back(std::move(s));
    }
  }
  plimSortAndDedup(symbols);
  return symbols;
}

}  // namespace plim
