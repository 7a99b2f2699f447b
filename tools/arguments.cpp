#include "tools/arguments.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vexa::tools {
namespace {

const json* member(const json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

std::optional<double> numberOf(const json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::pair<double, double>> rangeOf(const json& element) {
  if (element.is_array()) {
    if (element.size() != 2 || !element[0].is_number() || !element[1].is_number())
      return std::nullopt;
    return std::pair{element[0].get<double>(), element[1].get<double>()};
  }
  if (!element.is_object()) return std::nullopt;
  auto start = numberOf(member(element, "start"));
  if (!start) start = numberOf(member(element, "t_start"));
  auto end = numberOf(member(element, "end"));
  if (!end) end = numberOf(member(element, "t_end"));
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

}  // namespace

std::optional<std::string> textArgument(const json& arguments, std::string_view key) {
  const json* value = member(arguments, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string textOrEmpty(const json& arguments, std::string_view key) {
  return textArgument(arguments, key).value_or("");
}

std::optional<bool> boolArgument(const json& arguments, std::string_view key) {
  const json* value = member(arguments, key);
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    double number = value->get<double>();
    if (number == 0) return false;
    if (number == 1) return true;
  }
  return std::nullopt;
}

std::optional<std::int64_t> integerArgument(const json& arguments, std::string_view key) {
  const json* value = member(arguments, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    double number = value->get<double>();
    // Only whole numbers that fit; 2^63 itself does not.
    if (std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::optional<double> numberArgument(const json& arguments, std::string_view key) {
  return numberOf(member(arguments, key));
}

std::optional<double> doubleArgument(const json& arguments, std::string_view key) {
  const json* value = member(arguments, key);
  if (auto number = numberOf(value)) return number;
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::vector<std::string>> textListArgument(const json& arguments,
                                                         std::string_view key) {
  const json* value = member(arguments, key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::vector<std::string> textElements(const json& arguments, std::string_view key) {
  std::vector<std::string> texts;
  const json* value = member(arguments, key);
  if (!value || !value->is_array()) return texts;
  for (const auto& element : *value)
    if (element.is_string()) texts.push_back(element.get<std::string>());
  return texts;
}

std::string actionText(const json& arguments) { return textOrEmpty(arguments, "action"); }

std::string actionAsSent(const json& arguments) {
  const json* value = member(arguments, "action");
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_float()) {
    double number = value->get<double>();
    if (std::trunc(number) == number && std::abs(number) < 1e15)
      return std::to_string(static_cast<std::int64_t>(number));
  }
  return value->dump();
}

std::vector<std::string> menuPath(const json& arguments) {
  if (auto list = textListArgument(arguments, "path")) return *list;
  std::vector<std::string> pieces;
  auto text = textOrEmpty(arguments, "path");
  static const std::string_view separators[] = {"\u2192", ">", "/", "|"};
  size_t start = 0, at = 0;
  auto take = [&](size_t end) {
    if (auto piece = trimmed(std::string_view(text).substr(start, end - start)); !piece.empty())
      pieces.push_back(std::move(piece));
  };
  while (at < text.size()) {
    size_t width = 0;
    for (auto separator : separators)
      if (std::string_view(text).substr(at).starts_with(separator)) width = separator.size();
    if (width == 0) {
      ++at;
      continue;
    }
    take(at);
    at += width;
    start = at;
  }
  take(text.size());
  return pieces;
}

std::optional<std::vector<std::pair<double, double>>> timeRanges(const json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::pair<double, double>> ranges;
  for (const auto& element : *value)
    if (auto range = rangeOf(element)) ranges.push_back(*range);
  if (ranges.empty()) return std::nullopt;
  return ranges;
}

std::string escapeSingleQuotedJS(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string containerExpressionJS(const std::optional<std::string>& selector) {
  if (!selector || selector->empty()) return "document.body";
  std::string out = "document.querySelector(\"";
  for (char c : *selector) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::vector<std::string> codeSearchQueries(const json& arguments) {
  std::vector<std::string> queries;
  if (auto list = textListArgument(arguments, "queries")) {
    for (auto& query : *list)
      if (!query.empty()) queries.push_back(std::move(query));
    return queries;
  }
  if (auto query = textOrEmpty(arguments, "query"); !query.empty()) queries.push_back(query);
  return queries;
}

std::int64_t codeSearchTopK(const json& arguments) {
  if (auto whole = integerArgument(arguments, "top_k")) return *whole;
  auto number = numberArgument(arguments, "top_k");
  if (!number || !std::isfinite(*number)) return 10;
  // Out of range has no sound answer; saturate rather than overflow.
  if (*number <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  if (*number >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(*number));
}

}  // namespace vexa::tools
