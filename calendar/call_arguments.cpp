#include "calendar/call_arguments.h"

#include <cmath>
#include <limits>

namespace vexa::calendar {

const json* argument(const json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::string> textArgument(const json& arguments, std::string_view key) {
  return base::textField(arguments, key);
}

std::optional<std::string> nonEmptyText(const json& arguments, std::string_view key) {
  auto text = textArgument(arguments, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<bool> boolArgument(const json& arguments, std::string_view key) {
  const json* value = argument(arguments, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::vector<std::string>> textListArgument(const json& arguments, std::string_view key) {
  const json* value = argument(arguments, key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::optional<WholeNumber> wholeNumberArgument(const json& arguments, std::string_view key) {
  const json* value = argument(arguments, key);
  if (!value) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(kMax)) return WholeNumber{kMax, true};
    return WholeNumber{static_cast<std::int64_t>(n), false};
  }
  if (value->is_number_integer()) return WholeNumber{value->get<std::int64_t>(), false};
  if (!value->is_number_float()) return std::nullopt;
  double d = value->get<double>();
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  if (d >= 9.2233720368547758e18) return WholeNumber{kMax, true};
  if (d < -9.2233720368547758e18) return WholeNumber{std::numeric_limits<std::int64_t>::min(), false};
  return WholeNumber{static_cast<std::int64_t>(d), false};
}

}  // namespace vexa::calendar
