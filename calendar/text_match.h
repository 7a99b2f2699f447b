#pragma once
// The URL test of the calendar and reminder actions.
#include <string>
#include <string_view>

namespace vexa::calendar {

// Whether the text is a URL with a scheme ("https:", "mailto:", ...).
bool formsURL(std::string_view text);

}  // namespace vexa::calendar
