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

const base::Regex& filledPlaceholder() {
  static const base::Regex regex = base::Regex::compile(R"(\{\{([^}]+)\}\})").value();
  return regex;
}

struct Placeholder {
  std::string name;
  std::string fallback;
  bool empty = false;  // only bars: neither name nor default
};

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
  if (value.is_string()) return escapeAppleScript(value.get_ref<const std::string&>());
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (std::isfinite(number) && std::trunc(number) == number) {
      char digits[400];
      std::snprintf(digits, sizeof digits, "%.0f", number);
      return digits;
    }
  }
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return escapeAppleScript(value.dump());
}

}  // namespace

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

std::string fillTemplate(std::string_view scriptTemplate, const json& parameters) {
  // Replaced text is never scanned again: a value holding a placeholder
  // stays as it was written.
  std::string filled;
  size_t copied = 0;
  while (auto match = filledPlaceholder().searchWithGroups(scriptTemplate, copied)) {
    auto [begin, end] = *match->groups[0];
    filled += scriptTemplate.substr(copied, match->whole.first - copied);
    Placeholder placeholder = readPlaceholder(scriptTemplate.substr(begin, end - begin));
    if (!placeholder.empty) {
      auto value = parameters.is_object() ? parameters.find(placeholder.name) : parameters.end();
      filled += value != parameters.end() ? valueText(*value) : escapeAppleScript(placeholder.fallback);
    }
    copied = match->whole.second;
  }
  filled += scriptTemplate.substr(copied);
  return filled;
}

std::string escapeAppleScript(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace vexa::IntentRunner
