#pragma once
// The user's Shortcuts through the system's "shortcuts" tool: listing them
// and running one by name. On Linux the tool does not exist, so each
// operation answers its own error text ending with the start failure's
// description. Building a new Shortcut is tools/shortcut_file_builder.h.
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa::ShortcutBuilder {

// {"shortcuts": [names], "count"} or {"error": "shortcuts list failed: …"}.
json listShortcuts();
// {"status": "completed", "shortcut", "output"} or
// {"error": "shortcut '<name>' failed: …"}.
json runShortcut(const std::string& name, const std::optional<std::string>& input);

}  // namespace vexa::ShortcutBuilder
