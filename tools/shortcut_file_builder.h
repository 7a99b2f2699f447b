#pragma once
// New Shortcuts built from simple steps, signed through the system's
// "shortcuts" tool and handed to the system to import. On Linux the tool
// does not exist, so each operation answers its own error text ending with
// the start failure's description.
#include <string>

#include "base/json.h"

namespace vexa::ShortcutBuilder {

// Steps ({"type", …}) become actions by the step table, then a signed
// workflow file handed to the system to import.
json createShortcut(const std::string& name, const json& steps);
// Actions ({"action", "params"}) written as a workflow property list, signed
// and, when `open`, opened. Each call works in a private folder of its own;
// "path" names the signed file it made.
json createShortcutFile(const std::string& name, const json& actions, bool open);
// A parameter that the Shortcuts app reads as a text field.
json textToken(const std::string& text);

}  // namespace vexa::ShortcutBuilder
