#include "assist/tool_executor.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "assist/browser_page.h"
#include "assist/suggest_next.h"
#include "ax/session_manager.h"
#include "base/text.h"
#include "browser/cdp_bridge.h"
#include "stores/flow_recorder.h"

namespace vexa {
namespace {

constexpr size_t kSlugLimit = 50;
constexpr const char* kShortcutPrefix = "shortcut_";

bool isError(const json& result) { return result.is_object() && result.contains("error"); }

// The suggestion's entries added to the result, replacing those of the same key.
json withSuggestion(json result, const json& suggestion) {
  if (result.is_object()) result.update(suggestion);
  return result;
}

// The forms of the names that scans give their controls: such a name may
// run once a session is attached, so its answer says what is missing.
bool hasControlForm(const std::string& name) {
  static constexpr std::string_view forms[] = {"click_",    "fill_", "toggle_", "select_", "open_",
                                               "navigate_", "set_",  "replace_note_body", "append_note_body"};
  return std::any_of(std::begin(forms), std::end(forms), [&](std::string_view form) { return name.starts_with(form); });
}

bool isSlugCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string shortcutSlug(const std::string& name) {
  // Every byte of a multi-byte character falls outside a-z and 0-9, so a
  // byte-wise run is the same run as a character-wise one.
  std::string slug;
  bool inRun = false;
  for (char c : base::unicodeLower(name)) {
    if (isSlugCharacter(c)) {
      slug += c;
      inRun = false;
    } else if (!inRun) {
      slug += '_';
      inRun = true;
    }
  }
  const size_t first = slug.find_first_not_of('_');
  if (first == std::string::npos) return "";
  slug = slug.substr(first, slug.find_last_not_of('_') - first + 1);
  return slug.substr(0, kSlugLimit);
}

ToolExecutor::ToolExecutor(Services services) : services_(std::move(services)) {}

json ToolExecutor::execute(const std::string& toolName, const json& arguments, const std::string& sessionIntent,
                           const std::optional<std::string>& intent) {
  if (isNativeTool(toolName)) {
    json result = services_.session.performElementAction(toolName, arguments);
    return withSuggestion(result, services_.suggest.addSuggestion(toolName, result, intent, sessionIntent));
  }
  if (auto result = runPageTool(toolName, arguments, sessionIntent, intent)) return *result;
  if (toolName.rfind(kShortcutPrefix, 0) == 0) return runShortcut(toolName, arguments);
  if (!hasControlForm(toolName)) return {{"error", "Unknown tool: " + toolName}};
  return services_.session.performElementAction(toolName, arguments);
}

bool ToolExecutor::isNativeTool(const std::string& toolName) {
  auto scan = services_.session.lastScanSnapshot();
  if (!scan) return false;
  for (const auto& element : scan->elements)
    if (element.toolName == toolName) return true;
  return false;
}

// The answer of the page's way, or nothing when the name goes on to the next
// way. Page tools run on the bridge the tool search reads them from: an
// active Electron application's, else the automation browser's.
std::optional<json> ToolExecutor::runPageTool(const std::string& toolName, const json& arguments,
                                              const std::string& sessionIntent,
                                              const std::optional<std::string>& intent) {
  auto bridge = CDPBridge::current();
  const bool listed = hasPageTool(*bridge, toolName);
  if (!listed && !services_.page.isRunning(*bridge)) return std::nullopt;

  json result = services_.page.executeTool(*bridge, toolName, arguments);
  if (isError(result)) {
    // A tool the page listed failed on the page: its own error says why, where
    // the native not-found answer would send the agent to the wrong surface.
    if (listed) return result;
    return std::nullopt;
  }
  services_.flows.recordStep(toolName, arguments, std::nullopt, std::nullopt, pageUrl(*bridge), "cdp");
  json refreshed = services_.suggest.refreshAfterFill(result, toolName);
  return withSuggestion(refreshed, services_.suggest.addSuggestion(toolName, refreshed, intent, sessionIntent));
}

json ToolExecutor::runShortcut(const std::string& toolName, const json& arguments) {
  json listing = services_.listShortcuts();
  if (listing.is_object() && listing.contains("shortcuts") && listing["shortcuts"].is_array()) {
    const json& names = listing["shortcuts"];
    const bool allTexts = std::all_of(names.begin(), names.end(), [](const json& n) { return n.is_string(); });
    if (allTexts)
      for (const auto& name : names)
        if (kShortcutPrefix + shortcutSlug(name.get<std::string>()) == toolName) {
          std::optional<std::string> input;
          if (arguments.contains("input") && arguments["input"].is_string()) input = arguments["input"];
          return services_.runShortcut(name.get<std::string>(), input);
        }
  }
  return {{"error", "shortcut not found for tool: " + toolName}};
}

}  // namespace vexa
