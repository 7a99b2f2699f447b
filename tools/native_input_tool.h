#pragma once
// Native input of the attached app: keys, mouse, clipboard, menus and windows.
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa::tools {

// The "path" of a menu: an array of strings as it is, or a text split at
// "→", ">", "/" and "|" into trimmed, non-empty pieces.
std::vector<std::string> menuPath(const json& arguments);

}  // namespace vexa::tools
