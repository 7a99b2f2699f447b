#pragma once
// The user's Shortcuts: listing them and running one by name. Shortcuts do
// not exist on Linux, so both answer the failure a missing "shortcuts" tool
// gives, in the operations' own error texts.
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
