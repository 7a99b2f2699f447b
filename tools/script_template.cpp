/*
 * Turns command and shell templates with {{name|default}} placeholders into argument vectors. Both
 * paths cut the template into literal and placeholder pieces and look each value up in the JSON
 * parameters, with the default as fallback. commandLineArgv splits the words itself and puts
 * values into them; shellArgv leaves parsing to /bin/sh and passes values as positional
 * parameters, outside the script text. templateParameters lists the names with a stricter pattern,
 * and two small functions convert between language names and their enumerators.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/regex.h"
#include "base/text.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

// Listing is stricter than filling: a name must follow the braces directly.
const base::Regex& listedPlaceholder() {
  static const base::Regex regex = base::Regex::compile(R"(\{\{([^|}\s]+)(?:\|[^}]*)?\}\})").value();
  return regex;
}

// Takes anything but a closing brace, so "{{ name }}" is filled although the pattern above does
// not list it.
const base::Regex& filledPlaceholder() {
  static const base::Regex regex = base::Regex::compile(R"(\{\{([^}]+)\}\})").value();
  return regex;
}

struct Placeholder {
  std::string name;
  std::string fallback;
  bool empty = false;  // only bars: neither name nor default
};

// Leading bars are dropped and the first bar after the name splits off the default: "|city | Oslo"
// gives "city" and "Oslo", and "a|b|c" gives the default "b|c".
Placeholder readPlaceholder(std::string_view inner) {
  size_t start = inner.find_first_not_of('|');
  if (start == std::string_view::npos) return {"", "", true};
  inner.remove_prefix(start);
  size_t bar = inner.find('|');
  std::string_view name = inner.substr(0, bar);
  std::string_view fallback = bar == std::string_view::npos ? std::string_view() : inner.substr(bar + 1);
  return {std::string(base::trimmed(name, base::kBlanks)), std::string(base::trimmed(fallback, base::kBlanks))};
}

std::string valueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // Whole floats lose their decimal part, so 3.0 becomes "3" where dump() would write "3.0". The
    // largest double has 309 digits, which fits the buffer with sign and terminator.
    if (std::isfinite(number) && std::trunc(number) == number) {
      char digits[400];
      std::snprintf(digits, sizeof digits, "%.0f", number);
      return digits;
    }
  }
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // A null that is present fills as the text "null", not as the placeholder's default.
  return value.dump();
}

// A template as literal text and placeholders, in order. `placeholder`
// holds the text the placeholder stands for; an empty one stands for nothing.
struct Piece {
  // A view into the template, which must outlive the pieces.
  std::string_view literal;
  std::optional<Placeholder> placeholder;
};

std::vector<Piece> pieces(std::string_view text) {
  std::vector<Piece> out;
  size_t copied = 0;
  // Each search resumes at the end of the last match, and a match has at least five characters, so
  // the loop advances. "ls {{dir}}" yields the literal "ls " and then dir.
  while (auto match = filledPlaceholder().searchWithGroups(text, copied)) {
    auto [begin, end] = *match->groups[0];
    if (match->whole.first > copied) out.push_back({text.substr(copied, match->whole.first - copied), std::nullopt});
    out.push_back({{}, readPlaceholder(text.substr(begin, end - begin))});
    copied = match->whole.second;
  }
  if (copied < text.size()) out.push_back({text.substr(copied), std::nullopt});
  return out;
}

std::string fill(const Placeholder& placeholder, const json& parameters) {
  if (placeholder.empty) return {};
  auto value = parameters.is_object() ? parameters.find(placeholder.name) : parameters.end();
  return value != parameters.end() ? valueText(*value) : placeholder.fallback;
}

// A word of a command line while it is read: its text so far, and whether
// it is nothing but one placeholder (left out when that fills empty).
struct Word {
  std::string text;
  // Tells an empty quoted word, which is kept as an argument, from the gap between two blanks.
  bool started = false;
  int placeholders = 0;
  bool literal = false;
};

}  // namespace

std::optional<TemplateLanguage> templateLanguage(std::string_view name) {
  if (name == "command") return TemplateLanguage::command;
  if (name == "shell") return TemplateLanguage::shell;
  if (name == "applescript") return TemplateLanguage::applescript;
  return std::nullopt;
}

std::string languageName(TemplateLanguage language) {
  switch (language) {
    case TemplateLanguage::command: return "command";
    case TemplateLanguage::shell: return "shell";
    case TemplateLanguage::applescript: return "applescript";
  }
  return "command";
}

std::vector<std::string> templateParameters(std::string_view scriptTemplate) {
  std::vector<std::string> names;
  size_t from = 0;
  while (auto match = listedPlaceholder().searchWithGroups(scriptTemplate, from)) {
    auto [begin, end] = *match->groups[0];
    std::string name(scriptTemplate.substr(begin, end - begin));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    from = match->whole.second;
  }
  return names;
}

// The template is split into words before anything is filled, so a value
// is always inside one argument, whatever characters it holds.
Result<std::vector<std::string>> commandLineArgv(std::string_view commandTemplate, const json& parameters) {
  std::vector<std::string> argv;
  Word word;
  // Kept across pieces, so a placeholder between quotes does not end the quoted text.
  char quote = 0;
  auto endWord = [&] {
    // With app empty, open {{app}} gives one argument, while open "{{app}}" keeps an empty second
    // one because the quotes count as literal.
    bool onlyAnEmptyPlaceholder = word.placeholders == 1 && !word.literal && word.text.empty();
    if (word.started && !onlyAnEmptyPlaceholder) argv.push_back(word.text);
    word = Word{};
  };
  for (const Piece& piece : pieces(commandTemplate)) {
    if (piece.placeholder) {
      word.text += fill(*piece.placeholder, parameters);
      word.started = true;
      ++word.placeholders;
      continue;
    }
    std::string_view text = piece.literal;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (quote == '\'') {
        if (c == '\'') quote = 0;
        else word.text += c;
        continue;
      }
      if (quote == '"') {
        // Inside double quotes a backslash escapes just a double quote or another backslash;
        // before other characters it stays in the word.
        if (c == '"') quote = 0;
        else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) word.text += text[++i];
        else word.text += c;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        endWord();
      } else if (c == '\'' || c == '"') {
        quote = c;
        word.started = word.literal = true;
      } else if (c == '\\' && i + 1 < text.size()) {
        word.text += text[++i];
        word.started = word.literal = true;
      } else {
        word.text += c;
        word.started = word.literal = true;
      }
    }
  }
  if (quote) return Error{std::string("a ") + (quote == '"' ? "double" : "single") + " quote is not closed"};
  endWord();
  if (argv.empty()) return Error{"it names no program"};
  return argv;
}

// Each distinct placeholder becomes one positional parameter, written where
// the placeholder stood in a form that keeps it one word in any quoting.
std::vector<std::string> shellArgv(std::string_view shellTemplate, const json& parameters) {
  std::string script;
  std::vector<std::string> names, values;
  char quote = 0;
  for (const Piece& piece : pieces(shellTemplate)) {
    if (!piece.placeholder) {
      std::string_view text = piece.literal;
      for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An unquoted # at the start of a word opens a comment, copied up to the newline without
        // tracking quotes; otherwise the apostrophe in "# don't" would open a quote. In a#b it is
        // ordinary text.
        if (!quote && c == '#' && (script.empty() || std::string_view(" \t\n;(").find(script.back()) != std::string_view::npos)) {
          size_t end = std::min(text.find('\n', i), text.size());
          script += text.substr(i, end - i);
          i = end - 1;
          continue;
        }
        script += c;
        if (quote == '\'') {
          if (c == '\'') quote = 0;
        } else if (c == '\\' && i + 1 < text.size()) {
          // Copied together with its backslash, so an escaped quote does not change the quoting
          // state.
          script += text[++i];
        } else if (quote == '"') {
          if (c == '"') quote = 0;
        } else if (c == '\'' || c == '"') {
          quote = c;
        }
      }
      continue;
    }
    if (piece.placeholder->empty) continue;
    auto known = std::find(names.begin(), names.end(), piece.placeholder->name);
    // Positions start at 1, and for a new name this is the place it is about to take. {{a}} {{b}}
    // {{a}} gives 1, 2, 1 with two values; the first {{a}} also settles the default.
    size_t index = known - names.begin() + 1;
    if (known == names.end()) {
      names.push_back(piece.placeholder->name);
      values.push_back(fill(*piece.placeholder, parameters));
    }
    // The braces matter from the tenth value on, as the shell reads $10 as $1 followed by 0.
    std::string reference = "${" + std::to_string(index) + "}";
    // Within single quotes the reference closes them, stands in double quotes and reopens them:
    // 'x{{a}}y' becomes 'x'"${1}"'y'.
    if (quote == '"') script += reference;
    else if (quote == '\'') script += "'\"" + reference + "\"'";
    else script += "\"" + reference + "\"";
  }
  // With sh -c the word after the script becomes $0, so the values start at $1 and match the
  // indexes above.
  std::vector<std::string> argv{"/bin/sh", "-c", script, "vexa-quick-command"};
  argv.insert(argv.end(), values.begin(), values.end());
  return argv;
}

}  // namespace vexa::IntentRunner
