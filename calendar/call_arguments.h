#pragma once
// How the calendar and reminder actions read a call's arguments: a value of
// another JSON kind, null included, counts as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vexa::calendar {

const json* argument(const json& arguments, std::string_view key);
std::optional<std::string> textArgument(const json& arguments, std::string_view key);
// A text that is present and not empty.
std::optional<std::string> nonEmptyText(const json& arguments, std::string_view key);
std::optional<bool> boolArgument(const json& arguments, std::string_view key);
// An array whose elements are all texts.
std::optional<std::vector<std::string>> textListArgument(const json& arguments, std::string_view key);

// A JSON number with a whole value. One beyond the 64-bit range reads as
// `tooLarge` (positive) rather than as nothing.
struct WholeNumber {
  std::int64_t value = 0;
  bool tooLarge = false;
};
std::optional<WholeNumber> wholeNumberArgument(const json& arguments, std::string_view key);

}  // namespace vexa::calendar
