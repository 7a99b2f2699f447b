#pragma once
// How every branch of the dispatcher reads a call's arguments. A value of the
// wrong JSON type counts as absent; nothing is trimmed, lower-cased or
// validated here, since argument checks belong to the handlers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vexa::tools {

// A text counts only when it is a JSON string.
std::optional<std::string> textArgument(const json& arguments, std::string_view key);
// The same with the empty text for absent, so that empty and absent behave alike.
std::string textOrEmpty(const json& arguments, std::string_view key);

// A JSON boolean, or the number 0 or 1.
std::optional<bool> boolArgument(const json& arguments, std::string_view key);

// Any JSON number without a fractional part.
std::optional<std::int64_t> integerArgument(const json& arguments, std::string_view key);
// Any JSON number.
std::optional<double> numberArgument(const json& arguments, std::string_view key);
// Any JSON number, or a text that reads wholly as one.
std::optional<double> doubleArgument(const json& arguments, std::string_view key);

// An array made wholly of strings.
std::optional<std::vector<std::string>> textListArgument(const json& arguments,
                                                         std::string_view key);
// The strings of an array, other elements dropped; empty when not an array.
std::vector<std::string> textElements(const json& arguments, std::string_view key);

// The action as handlers test it: the text "action", else empty.
std::string actionText(const json& arguments);
// The action as the caller sent it, for messages: a text as it is, a number
// as its digits, other values as compact JSON, nothing when absent.
std::string actionAsSent(const json& arguments);

}  // namespace vexa::tools
