#pragma once
// Native input of the attached app: keys, mouse, clipboard, menus and windows.
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa::tools {

// The answer of a tool that needs an attached application when none is.
inline constexpr const char* kNoSession =
    "no active session. Call session { action: \"start\", intent, apps } first. Only quick_commands, "
    "search_available_tools, web tabs, and session actions work without a session.";

// The "path" of a menu: an array of strings as it is, or a text split at
// "→", ">", "/" and "|" into trimmed, non-empty pieces.
std::vector<std::string> menuPath(const json& arguments);

}  // namespace vexa::tools
