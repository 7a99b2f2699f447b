#pragma once
// Scan elements are JSON objects handed over by the page agent or the
// accessibility scan; a member of another type than the one read is absent.
#include <string>
#include <string_view>

#include "base/json.h"

namespace vexa::filter {

// The member's text, or null when the element is no object or the member
// is missing or not a string.
const std::string* textField(const json& element, std::string_view key);

// The text, or the empty text when it is absent.
std::string textOrEmpty(const json& element, std::string_view key);

}  // namespace vexa::filter
