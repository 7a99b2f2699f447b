#pragma once
// Text tests of the calendar and reminder actions.
#include <string>
#include <string_view>

namespace vexa::calendar {

// The full Unicode lower-case mapping, the same in every locale.
std::string lowercased(std::string_view text);

// Whether the text is a URL with a scheme ("https:", "mailto:", ...).
bool formsURL(std::string_view text);

}  // namespace vexa::calendar
