#pragma once
// The user's default applications as the XDG MIME associations name them:
// the "Default Applications" group of mimeapps.list in $XDG_CONFIG_HOME
// (default ~/.config), then in $XDG_DATA_HOME/applications. Desktop-specific
// and system-wide lists are not consulted.
#include <optional>
#include <string>
#include <string_view>

namespace vexa::platform {

// The desktop id ("firefox.desktop") that opens addresses of `scheme`: the
// first id of the first list that names a handler; nothing when none does.
std::optional<std::string> defaultSchemeHandler(std::string_view scheme);

}  // namespace vexa::platform
