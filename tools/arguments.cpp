#include "tools/arguments.h"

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

}  // namespace

std::optional<std::string> textArgument(const json& arguments, std::string_view key) {
  return base::textField(arguments, key);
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

}  // namespace vexa::tools
