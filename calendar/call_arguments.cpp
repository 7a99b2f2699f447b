/*
 * Reads typed values out of a tool call's arguments. Most readers pass straight through to the
 * base field helpers; wholeNumberArgument does its own work, bringing the JSON number kinds into
 * one 64-bit result.
 */
#include "calendar/call_arguments.h"

#include "base/json_fields.h"

#include <cmath>
#include <limits>

namespace vexa::calendar {

const json* argument(const json& arguments, std::string_view key) { return base::anyField(arguments, key); }

std::optional<std::string> textArgument(const json& arguments, std::string_view key) {
  return base::textField(arguments, key);
}

std::optional<std::string> nonEmptyText(const json& arguments, std::string_view key) {
  auto text = textArgument(arguments, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<bool> boolArgument(const json& arguments, std::string_view key) {
  return base::booleanArgument(arguments, key);
}

std::optional<std::vector<std::string>> textListArgument(const json& arguments, std::string_view key) {
  return base::textListField(arguments, key);
}

std::optional<WholeNumber> wholeNumberArgument(const json& arguments, std::string_view key) {
  const json* value = argument(arguments, key);
  if (!value) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Has to come before the signed test, which also accepts unsigned values; get<int64_t> would
  // wrap those above kMax.
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(kMax)) return WholeNumber{kMax, true};
    return WholeNumber{static_cast<std::int64_t>(n), false};
  }
  if (value->is_number_integer()) return WholeNumber{value->get<std::int64_t>(), false};
  if (!value->is_number_float()) return std::nullopt;
  double d = value->get<double>();
  // 3.0 reads as 3, while 3.5 counts as absent.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // The constant is 2^63, one more than kMax, so equality is already out of range and the cast
  // below would be undefined.
  if (d >= 9.2233720368547758e18) return WholeNumber{kMax, true};
  // -2^63 itself fits, hence the strict comparison. Anything lower is clamped to the minimum
  // without setting tooLarge.
  if (d < -9.2233720368547758e18) return WholeNumber{std::numeric_limits<std::int64_t>::min(), false};
  return WholeNumber{static_cast<std::int64_t>(d), false};
}

}  // namespace vexa::calendar
