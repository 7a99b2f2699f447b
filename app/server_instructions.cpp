/*
 * Joins fixed guidance from a resource with a list of extensions. The guidance is read once and
 * kept, while the extension summaries are fetched on every call.
 */
#include "app/server_instructions.h"

#include "extensions/extension_manager.h"
#include "resources/resource.h"

namespace vexa::ServerInstructions {
namespace {

constexpr size_t kToolsShownPerExtension = 4;

// The file ends with a line break, as text files do; the guidance does not.
std::string baseText() {
  std::string_view text = resources::resource("server_instructions.txt");
  if (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

std::string extensionLine(const ExtensionSummary& summary) {
  std::string line = "- `" + summary.id + "` — " + summary.description + " Tools: ";
  size_t shown = 0;
  for (const auto& tool : summary.tools) {
    if (shown == kToolsShownPerExtension) break;
    // The count is tested before it rises, so a comma precedes each name but the first; of six
    // tools, four are named.
    if (shown++) line += ", ";
    line += tool.value("name", "");
  }
  return line;
}

}  // namespace

std::string text() {
  static const std::string base = baseText();
  std::string text = base;
  auto summaries = ExtensionManager::shared().summaries();
  // Without extensions, the heading and the search hint are left out too.
  if (summaries.empty()) return text;
  // The first break ends the last guidance line, whose own break baseText removed.
  text += "\n## Extensions\n";
  for (size_t i = 0; i < summaries.size(); ++i) {
    if (i) text += "\n";
    text += extensionLine(summaries[i]);
  }
  text +=
      "\n\nExtension tools are searchable via `search_available_tools`. Use `extensions { "
      "action: \"list\" }` to see all.\n";
  return text;
}

}  // namespace vexa::ServerInstructions
