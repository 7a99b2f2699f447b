/*
 * Answers listing and running a shortcut with fixed errors: no process is started, and the input
 * is left unnamed because nothing reads it.
 */
#include "tools/shortcut_builder.h"

namespace vexa::ShortcutBuilder {
namespace {

constexpr const char* kUnavailable = "Shortcuts are not available on Linux";

}  // namespace

json listShortcuts() { return {{"error", std::string("shortcuts list failed: ") + kUnavailable}}; }

json runShortcut(const std::string& name, const std::optional<std::string>&) {
  return {{"error", "shortcut '" + name + "' failed: " + kUnavailable}};
}

}  // namespace vexa::ShortcutBuilder
