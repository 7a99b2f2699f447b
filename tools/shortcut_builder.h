#pragma once
// The user's Shortcuts through the system's "shortcuts" tool: listing them,
// running one by name, and building a new one from simple steps. On Linux the
// tool does not exist, so each operation answers its own error text ending
// with the start failure's description.
#include <optional>
#include <string>

#include "base/json.h"
#include "tools/process_runner.h"

namespace vexa::ShortcutBuilder {

using tools::ProcessOutput;
using tools::runProcess;

// {"shortcuts": [names], "count"} or {"error": "shortcuts list failed: …"}.
json listShortcuts();
// {"status": "completed", "shortcut", "output"} or
// {"error": "shortcut '<name>' failed: …"}.
json runShortcut(const std::string& name, const std::optional<std::string>& input);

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
