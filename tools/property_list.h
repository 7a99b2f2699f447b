#pragma once
// Property lists as JSON values, through libplist.
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa::tools {

// The value as a binary property list (version 1.0); none when it holds what
// a property list cannot (null).
std::optional<std::string> binaryPropertyList(const json& value);
// A binary or XML property list as JSON (data as base64 text, dates as
// seconds since 2001); none when the bytes are not a property list.
std::optional<json> jsonFromPropertyList(std::string_view bytes);

}  // namespace vexa::tools
