#pragma once
// A window's title as the window manager shows it, for windows whose
// accessible name is empty.
#include <optional>
#include <string>

#include "platform/linux/atspi_node.h"

namespace vexa::platform::atspi {

// The X11 title of the application's top-level window that the node is:
// the process's only window, else the one whose client area the node covers.
std::optional<std::string> x11TitleOf(AtspiNode& window);

}  // namespace vexa::platform::atspi
