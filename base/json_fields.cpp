/*
 * Reads object members by type, giving nothing instead of throwing on a mismatch. Each reader
 * looks its member up through anyField, directly or by way of a stricter reader, so a missing key
 * and a value that is no object are handled in one place. The lenient readers try the strict one
 * first and then widen what they accept.
 */
#include "base/json_fields.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vexa::base {
const json* anyField(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<bool> booleanField(const json& object, std::string_view key) {
  const json* value = anyField(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<bool> booleanArgument(const json& object, std::string_view key) {
  if (auto flag = booleanField(object, key)) return flag;
  const json* value = anyField(object, key);
  // Callers that cannot send a boolean send 0 and 1.
  if (!value || !value->is_number()) return std::nullopt;
  // Compared exactly after conversion, so 1.0 and -0.0 count while 2 and 0.5 give nothing.
  double number = value->get<double>();
  if (number == 0) return false;
  if (number == 1) return true;
  return std::nullopt;
}

std::optional<int64_t> wholeNumberField(const json& object, std::string_view key) {
  const json* value = anyField(object, key);
  if (!value) return std::nullopt;
  // True for signed and unsigned storage alike. An unsigned 9223372036854775808 is one past the
  // int64_t maximum and must be caught before the conversion.
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() &&
        value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    return value->get<int64_t>();
  }
  if (value->is_number_float()) {
    // The range is checked before the cast, since casting a double that does not fit is undefined.
    // NaN fails too, as it never equals itself.
    double number = value->get<double>();
    // Only whole numbers that fit; 2^63 itself does not.
    if (std::trunc(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(number);
  }
  return std::nullopt;
}

std::optional<double> numberField(const json& object, std::string_view key) {
  const json* value = anyField(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<double> decimalField(const json& object, std::string_view key) {
  if (auto number = numberField(object, key)) return number;
  const json* value = anyField(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  // strtod would skip leading whitespace, so it is refused up front.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  // The end must be the text's own end, which refuses "1.5x" and a trailing space; the finite
  // check refuses "inf", "nan" and "1e999".
  if (end != text.c_str() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

// One element that is not a string voids the whole list. An empty array gives an empty list, which
// differs from nothing.
std::optional<std::vector<std::string>> textListField(const json& object, std::string_view key) {
  const json* value = anyField(object, key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace vexa::base
