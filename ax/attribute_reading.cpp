/*
 * Reads single attributes of live accessibility elements and turns them into plain C++ values.
 * Each reader accepts a null element and answers a missing or mistyped value with a fallback
 * instead of an error: no value, true, a null reference or an empty list.
 */
#include <charconv>
#include <cmath>

#include "ax/ax_scanner.h"

namespace vexa {

using platform::AXElementRef;
using platform::AXError;
using platform::AXValue;

namespace {

// A whole number without fraction digits ("1"), otherwise the shortest text
// that reads back as the same number ("0.25").
std::string decimalText(double number) {
  // The bound keeps the cast inside the range of long long, where an outside value would be
  // undefined. isfinite is needed because an infinity equals its own trunc. So 3.0 gives "3",
  // while 1e18 takes the path below.
  if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e18)
    return std::to_string(static_cast<long long>(number));
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

// Accepts text alone; a number or flag yields no value, where valueAttribute would convert it.
std::optional<std::string> AXScanner::stringAttribute(const AXElementRef& element, const std::string& attribute) {
  if (!element) return std::nullopt;
  AXValue value;
  if (element->copyAttributeValue(attribute, value) != AXError::success) return std::nullopt;
  if (auto text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

// An empty text is returned as a value, so callers can tell an empty field from one that reports
// nothing.
std::optional<std::string> AXScanner::valueAttribute(const AXElementRef& element) {
  if (!element) return std::nullopt;
  AXValue value;
  if (element->copyAttributeValue("AXValue", value) != AXError::success) return std::nullopt;
  if (auto text = std::get_if<std::string>(&value)) return *text;
  if (auto number = std::get_if<double>(&value)) return decimalText(*number);
  if (auto flag = std::get_if<bool>(&value)) return *flag ? "1" : "0";
  return std::nullopt;
}

// Defaults to true: just a reported false or 0 answers false, so an element that does not report
// AXEnabled counts as enabled.
bool AXScanner::boolAttribute(const AXElementRef& element, const std::string& attribute) {
  if (!element) return true;
  AXValue value;
  if (element->copyAttributeValue(attribute, value) != AXError::success) return true;
  if (auto flag = std::get_if<bool>(&value)) return *flag;
  if (auto number = std::get_if<double>(&value)) return *number != 0;
  return true;
}

std::vector<AXElementRef> AXScanner::children(const AXElementRef& element) {
  return elementListAttribute(element, "AXChildren");
}

AXElementRef AXScanner::elementAttribute(const AXElementRef& element, const std::string& attribute) {
  if (!element) return nullptr;
  AXValue value;
  element->copyAttributeValue(attribute, value);  // only the value counts
  if (auto ref = std::get_if<AXElementRef>(&value)) return *ref;
  return nullptr;
}

std::vector<AXElementRef> AXScanner::elementListAttribute(const AXElementRef& element, const std::string& attribute) {
  if (!element) return {};
  AXValue value;
  element->copyAttributeValue(attribute, value);  // only the value counts
  if (auto list = std::get_if<std::vector<AXElementRef>>(&value)) {
    std::vector<AXElementRef> kept;
    // Null references are dropped, so callers may dereference each entry, but the size and
    // positions can differ from the reported list.
    for (auto& e : *list)
      if (e) kept.push_back(e);
    return kept;
  }
  return {};
}

}  // namespace vexa
