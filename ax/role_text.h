#pragma once
// Role names as readers see them: the "AX" prefixes of the accessibility
// vocabulary taken away.
#include <string>
#include <string_view>

namespace vexa::ax {

// Every "AX" removed and the rest lower-cased ("AXPopUpButton" -> "popupbutton").
std::string roleText(std::string_view role);
// Every "AX" removed ("AXSplitGroup" -> "SplitGroup").
std::string withoutAX(std::string_view role);

}  // namespace vexa::ax
