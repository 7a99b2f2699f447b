#pragma once
// Typed reads of an object's members beside base/json.h's textField and
// integerField, for the readers of tool arguments in every layer. A member of
// another type counts as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vexa::base {

// The member of any type; nothing for a missing key or a value that is no object.
const json* anyField(const json& object, std::string_view key);
// A JSON boolean only, as data from pages and peers is read.
std::optional<bool> booleanField(const json& object, std::string_view key);
// A tool argument's boolean: a JSON boolean, or the number 0 or 1.
std::optional<bool> booleanArgument(const json& object, std::string_view key);
// Any JSON number with a whole value that fits 64 bits: 2.0 counts, 2.5 does not.
std::optional<int64_t> wholeNumberField(const json& object, std::string_view key);
// Any JSON number.
std::optional<double> numberField(const json& object, std::string_view key);
// Any JSON number, or a text that reads wholly as a finite one.
std::optional<double> decimalField(const json& object, std::string_view key);
// An array made wholly of strings.
std::optional<std::vector<std::string>> textListField(const json& object, std::string_view key);

}  // namespace vexa::base
