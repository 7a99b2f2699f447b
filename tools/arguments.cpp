/*
 * Reads single named values out of a call's JSON arguments. The typed readers hand over to the
 * base field helpers, while textElements and actionAsSent fetch the raw field and branch on its
 * JSON type themselves.
 */
#include "tools/arguments.h"

#include "base/json_fields.h"

#include <cmath>

namespace vexa::tools {

std::optional<std::string> textArgument(const json& arguments, std::string_view key) {
  return base::textField(arguments, key);
}

std::string textOrEmpty(const json& arguments, std::string_view key) {
  return textArgument(arguments, key).value_or("");
}

std::optional<bool> boolArgument(const json& arguments, std::string_view key) {
  return base::booleanArgument(arguments, key);
}

std::optional<std::int64_t> integerArgument(const json& arguments, std::string_view key) {
  return base::wholeNumberField(arguments, key);
}

std::optional<double> numberArgument(const json& arguments, std::string_view key) {
  return base::numberField(arguments, key);
}

std::optional<double> doubleArgument(const json& arguments, std::string_view key) {
  return base::decimalField(arguments, key);
}

std::optional<std::vector<std::string>> textListArgument(const json& arguments,
                                                         std::string_view key) {
  return base::textListField(arguments, key);
}

std::vector<std::string> textElements(const json& arguments, std::string_view key) {
  std::vector<std::string> texts;
  const json* value = base::anyField(arguments, key);
  // A lone string is not wrapped into a one-element list; it gives the empty list, as a missing
  // key does.
  if (!value || !value->is_array()) return texts;
  for (const auto& element : *value)
    if (element.is_string()) texts.push_back(element.get<std::string>());
  return texts;
}

std::string actionText(const json& arguments) { return textOrEmpty(arguments, "action"); }

std::string actionAsSent(const json& arguments) {
  const json* value = base::anyField(arguments, "action");
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_float()) {
    double number = value->get<double>();
    // A float with a whole value prints as an integer, so 5.0 gives "5", while 2.5 goes on to
    // dump() and gives "2.5". The bound keeps the cast within 64 bits, where it is defined; it
    // also turns away infinity, and NaN already fails the equality.
    if (std::trunc(number) == number && std::abs(number) < 1e15)
      return std::to_string(static_cast<std::int64_t>(number));
  }
  return value->dump();
}

}  // namespace vexa::tools
