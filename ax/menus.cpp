// Menus are read and operated through the accessibility tree: each element
// of the path is pressed in turn. No menu or item name ever becomes part of
// a script.
#include "ax/applescript_error_map.h"
#include "ax/ax_action_performer.h"
#include "ax/ax_scanner.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace vexa {

using platform::AXElementRef;
using platform::AXError;

namespace {

constexpr int32_t kObjectNotFound = -1728;

// A title that cannot be read becomes an empty string, which callers treat as having no title.
std::string titleOf(const AXElementRef& element) { return AXScanner::stringAttribute(element, "AXTitle").value_or(""); }

// Steps from a menu item to the menu that holds its entries. Null means the item has no children,
// as with a plain command.
AXElementRef firstChild(const AXElementRef& element) {
  auto kids = AXScanner::children(element);
  return kids.empty() ? nullptr : kids.front();
}

// Null covers both a failed read and a value that is not an element.
AXElementRef menuBarOf(pid_t pid) {
  auto app = platform::get<platform::Accessibility>()->applicationElement(pid);
  platform::AXValue value;
  if (app->copyAttributeValue("AXMenuBar", value) != AXError::success) return nullptr;
  auto ref = std::get_if<AXElementRef>(&value);
  return ref ? *ref : nullptr;
}

std::string joinedPath(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) out += (i ? " → " : "") + path[i];
  return out;
}

// The running application and its name, activated when it is not in front.
std::variant<std::string, std::string> frontApplication(pid_t pid) {
  // Both alternatives are strings, so only the index tells them apart: 0 holds the application's
  // name, 1 an error text. Callers must test index() before reading.
  auto workspace = platform::get<platform::Workspace>();
  std::optional<platform::RunningApplication> app;
  for (auto& a : workspace->runningApplications())
    if (a.processIdentifier == pid) app = a;
  if (!app) return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                          "can't find running app for PID " + std::to_string(pid));
  if (!app->localizedName || app->localizedName->empty())
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                  "can't find process name for PID " + std::to_string(pid));
  // Activation and its pause are skipped when the process is already in front.
  auto front = workspace->frontmostApplication();
  if (!front || front->processIdentifier != pid) {
    workspace->activate(pid);
    AXActionPerformer::pause(0.08);
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, *app->localizedName);
}

// Presses the elements of the path one after the other; the last one too
// unless `pressLast` is false.
std::optional<std::string> pressAlong(pid_t pid, const std::vector<std::string>& path, const std::string& appName) {
  // A missing menu bar is not reported separately: current stays null, and the first element of
  // the path fails as not found.
  AXElementRef current = menuBarOf(pid);
  for (size_t i = 0; i < path.size(); ++i) {
    auto match = current ? AXActionPerformer::matchMenuChild(AXScanner::children(current), path[i]) : nullptr;
    if (!match)
      return AppleScriptErrorMap::message("Can't get menu item \"" + path[i] + "\"", kObjectNotFound, appName);
    AXError rc = match->performAction("AXPress");
    if (rc != AXError::success)
      return AppleScriptErrorMap::message("AXPress on \"" + path[i] + "\" failed", platform::code(rc), appName);
    // The submenu is read after the press. For the last element it may be null without harm, but
    // with more path left the next round then reports that element as missing.
    current = firstChild(match);
  }
  return std::nullopt;
}

}  // namespace

// Makes titles comparable: case and accents are folded, ellipses in either spelling are removed,
// and blanks are trimmed last because removing an ellipsis can expose one. "Export…" becomes
// "export".
std::string AXActionPerformer::normalizeMenuTitle(const std::string& title) {
  std::string folded = base::foldedForComparison(title);
  for (const std::string ellipsis : {"…", "..."})
    for (size_t at; (at = folded.find(ellipsis)) != std::string::npos;) folded.erase(at, ellipsis.size());
  return std::string(base::trimmed(folded, base::kBlanks));
}

// An equal title wins wherever it stands; otherwise the first partial match in child order is
// used. With "Export as PDF…" before "Export…", the name "export" first marks the former as
// candidate, then returns the latter.
AXElementRef AXActionPerformer::matchMenuChild(const std::vector<AXElementRef>& children, const std::string& name) {
  std::string target = normalizeMenuTitle(name);
  // An empty target would be found inside every title, so it must match nothing.
  if (target.empty()) return nullptr;
  AXElementRef candidate;
  for (auto& child : children) {
    std::string title = titleOf(child);
    if (title.empty()) continue;
    std::string normal = normalizeMenuTitle(title);
    if (normal == target) return child;
    // Containment counts in both directions: "New document" matches the shorter title "New".
    if (!candidate && (normal.find(target) != std::string::npos || target.find(normal) != std::string::npos))
      candidate = child;
  }
  return candidate;
}

// Returns the element whose children are the entries to list, without pressing anything. An empty
// path gives the menu bar itself.
AXElementRef AXActionPerformer::findMenuByPath(const AXElementRef& menuBar, const std::vector<std::string>& path) {
  AXElementRef current = menuBar;
  for (size_t i = 0; i < path.size(); ++i) {
    auto kids = AXScanner::children(current);
    if (kids.empty()) return nullptr;
    auto match = matchMenuChild(kids, path[i]);
    if (!match) return nullptr;
    auto menu = firstChild(match);
    // An item without a submenu is valid only at the end of the path. It is then returned itself,
    // so listing it gives a row with no entries.
    if (!menu) return i + 1 == path.size() ? match : nullptr;
    current = menu;
  }
  return current;
}

std::vector<std::string> AXActionPerformer::menuItemTitles(const AXElementRef& element) {
  std::vector<std::string> titles;
  for (auto& child : AXScanner::children(element))
    if (auto title = titleOf(child); !title.empty()) titles.push_back(title);
  return titles;
}

json AXActionPerformer::listMenus(pid_t pid, const std::vector<std::string>& path) {
  json rows = json::array();
  auto menuBar = menuBarOf(pid);
  if (!menuBar) return rows;
  if (path.empty()) {
    for (auto& item : AXScanner::children(menuBar)) {
      std::string title = titleOf(item);
      // Skips the system's Apple menu as well as items without a title.
      if (title.empty() || title == "Apple") continue;
      auto menu = firstChild(item);
      rows.push_back({{"menu", title}, {"items", menu ? menuItemTitles(menu) : std::vector<std::string>{}}});
    }
    return rows;
  }
  auto found = findMenuByPath(menuBar, path);
  // A path that leads nowhere gives an empty array, not an error.
  if (!found) return rows;
  rows.push_back({{"menu", joinedPath(path)}, {"items", menuItemTitles(found)}});
  return rows;
}

// Replaces the caller's loose names with the titles the menus really show, reading the tree
// without pressing. One unmatched or untitled step discards the whole result.
std::optional<std::vector<std::string>> AXActionPerformer::resolveMenuPath(pid_t pid,
                                                                           const std::vector<std::string>& path) {
  auto current = menuBarOf(pid);
  if (!current) return std::nullopt;
  std::vector<std::string> titles;
  for (size_t i = 0; i < path.size(); ++i) {
    auto kids = AXScanner::children(current);
    auto match = kids.empty() ? nullptr : matchMenuChild(kids, path[i]);
    if (!match) return std::nullopt;
    std::string title = titleOf(match);
    if (title.empty()) return std::nullopt;
    titles.push_back(title);
    // The last item needs no submenu, so the walk stops before asking for one.
    if (i + 1 == path.size()) break;
    current = firstChild(match);
    if (!current) return std::nullopt;
  }
  return titles;
}

ActionError AXActionPerformer::clickMenu(pid_t pid, const std::vector<std::string>& path) {
  if (path.size() < 2) return "menu path needs at least 2 items (menu bar item + menu item)";
  auto app = frontApplication(pid);
  if (app.index() == 1) return std::get<1>(app);
  // When resolving fails, the caller's own names are tried. pressAlong then names the element it
  // cannot find, after pressing those before it.
  auto names = resolveMenuPath(pid, path).value_or(path);
  if (auto failure = pressAlong(pid, names, std::get<0>(app))) return "menu click failed: " + *failure;
  return std::nullopt;
}

// Accepts a single element, unlike clickMenu. The path goes unresolved to pressAlong, which
// matches loosely by itself.
ActionError AXActionPerformer::hoverMenu(pid_t pid, const std::vector<std::string>& path) {
  if (path.empty()) return "empty menu path";
  auto app = frontApplication(pid);
  if (app.index() == 1) return std::get<1>(app);
  if (auto failure = pressAlong(pid, path, std::get<0>(app))) return "menu hover failed: " + *failure;
  return std::nullopt;
}

}  // namespace vexa
