/*
 * Turns requests about numbered desktops into calls on the platform::Spaces backend and reports
 * the outcome as JSON, a failure being an object with an "error" key. The numbers come from
 * listSpaces, which counts the backend's layout and asks windowsOnSpace for the contents of each
 * space; spaceCount, createSpace and moveBrowserToSecondSpace read their totals from that listing.
 * A move runs from findWindow through moveWindow to the backend, then through switchToSpace when
 * the caller wants to follow. Range checks come before any request is sent, so a refused number
 * leaves the desktop untouched.
 */
#include "recording/space_manager.h"

#include <functional>
#include <set>

#include "base/error_result.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/chrome_family.h"
#include "platform/platform.h"
#include "platform/spaces.h"

namespace vexa {
namespace {

constexpr const char* kTag = "spaces";

std::shared_ptr<platform::Spaces> spaces() { return platform::get<platform::Spaces>(); }

// Dereferences ownerName unchecked, so callers must drop ownerless windows first. A missing title
// becomes an empty string.
json windowRecord(const platform::SpaceWindow& w) {
  return json{{"app", *w.ownerName}, {"title", w.name.value_or("")}};
}

std::int64_t totalOf(const json& listing, std::int64_t fallback) {
  auto total = base::integerField(listing, "total");
  return total ? *total : fallback;
}

// The first on-screen entry in list order whose owner matches, any layer.
std::optional<json> firstOnScreen(const std::function<bool(const std::string&)>& ownerMatches) {
  auto list = spaces()->windowList(platform::WindowListScope::onScreen);
  if (!list) return std::nullopt;
  for (const auto& w : *list) {
    // A window without a number is passed over even if its owner matches, because the result must
    // carry an id that a move can use.
    if (!w.ownerName || !ownerMatches(*w.ownerName) || !w.number) continue;
    return json{{"windowId", *w.number}, {"name", w.name.value_or(*w.ownerName)}, {"owner", *w.ownerName}};
  }
  return std::nullopt;
}

}  // namespace

SpaceManager& SpaceManager::shared() {
  static SpaceManager instance;
  return instance;
}

// On failure the -1 reaches listSpaces, which reports it as the current space when no record is
// marked current.
std::int64_t SpaceManager::currentWorkspace() {
  std::int32_t workspace = 0;
  int code = spaces()->currentWorkspace(workspace);
  if (code == 0) return workspace;
  Log::error(kTag, "CGSGetWorkspace failed: " + std::to_string(code));
  return -1;
}

// The argument is a running number as listSpaces counts them, not a managed space id, since it is
// compared with the backend's workspace number.
json SpaceManager::windowsOnSpace(std::int64_t space) {
  auto backend = spaces();
  json out = json::array();
  auto list = backend->windowList(platform::WindowListScope::all);
  if (!list) return out;
  for (const auto& w : *list) {
    if (!w.ownerName || !w.number || w.layer != 0) continue;
    std::int32_t workspace = 0;
    // A window whose workspace query fails is left out rather than assigned to a guessed space.
    if (backend->windowWorkspace(*w.number, workspace) != 0 || workspace != space) continue;
    out.push_back(windowRecord(w));
  }
  return out;
}

json SpaceManager::windowsOnCurrentSpace() {
  json out = json::array();
  // The on-screen list already stands for the current space, so no workspace query per window is
  // needed, and windows without a number can stay.
  auto list = spaces()->windowList(platform::WindowListScope::onScreen);
  if (!list) return out;
  for (const auto& w : *list)
    if (w.ownerName && w.layer == 0) out.push_back(windowRecord(w));
  return out;
}

json SpaceManager::listSpaces() {
  std::int64_t workspace = currentWorkspace();
  auto layout = spaces()->managedDisplaySpaces();
  json records = json::array();
  // The counter runs on across displays and advances only for spaces that are kept, so types 0, 4,
  // 0 on one display and 0 on the next give numbers 1, 2 and 3 without a gap.
  std::int64_t counter = 0;
  if (layout) {
    for (const auto& display : *layout) {
      if (!display.spaces) continue;
      for (const auto& space : *display.spaces) {
        // A space with no type counts as type 0 and is kept.
        if (space.type.value_or(0) != 0) continue;
        std::int64_t number = ++counter;
        std::int64_t id = space.managedSpaceId.value_or(0);
        // Each display has its own current space, so more than one record can be marked current.
        bool current = display.currentSpaceId && *display.currentSpaceId == id;
        records.push_back(
            json{{"space", number}, {"space_id", id}, {"is_current", current}, {"windows", windowsOnSpace(number)}});
      }
    }
  }
  // Nothing usable in the layout still yields one record, so callers can rely on a total of at
  // least 1. It has no "space_id", as no managed id is known.
  if (records.empty()) {
    Log::info(kTag, "No spaces found via CGSCopyManagedDisplaySpaces, returning current space info");
    json only{{"space", workspace}, {"is_current", true}, {"windows", windowsOnCurrentSpace()}};
    return json{{"current_space", workspace}, {"spaces", json::array({only})}, {"total", 1}};
  }
  // The first record marked current wins over the workspace number, which stands only when no
  // record is marked.
  std::int64_t current = workspace;
  for (const auto& r : records)
    if (r["is_current"].get<bool>()) {
      current = r["space"].get<std::int64_t>();
      break;
    }
  Log::info(kTag, "Found " + std::to_string(records.size()) + " spaces, current=" + std::to_string(current) +
                      " (CGS=" + std::to_string(workspace) + ")");
  // Counted before the records are moved into the result below.
  auto total = static_cast<std::int64_t>(records.size());
  return json{{"current_space", current}, {"spaces", std::move(records)}, {"total", total}};
}

// Builds the whole listing, window queries included, to read one number.
std::int64_t SpaceManager::spaceCount() { return totalOf(listSpaces(), 1); }

json SpaceManager::switchToSpace(std::int64_t space) {
  if (space < 1 || space > 10) return base::error("space number must be 1-10");
  auto backend = spaces();
  if (!backend->requestSwitch(space)) return base::error("failed to create keyboard event");
  // Blocks the calling thread for half a second after the request, giving the desktop time to
  // change before the caller goes on.
  backend->sleep(0.5);
  std::string n = std::to_string(space);
  Log::info(kTag, "Switched to space " + n + " via Ctrl+" + n);
  return json{{"status", "ok"}, {"space", space}, {"message", "Switched to space " + n}};
}

std::optional<json> SpaceManager::findWindow(const std::optional<std::string>& appName) {
  // An empty name must be refused here, because an empty string is found inside every owner name
  // and would match the first window.
  if (!appName || appName->empty()) return std::nullopt;
  // Both sides are lowered and compared by substring, so "chrome" finds "Google Chrome".
  std::string wanted = base::unicodeLower(*appName);
  return firstOnScreen(
      [&](const std::string& owner) { return base::unicodeLower(owner).find(wanted) != std::string::npos; });
}

json SpaceManager::moveWindow(const std::optional<std::string>& appName, std::int64_t space, bool follow) {
  if (space < 1) return base::error("space number must be >= 1");
  auto found = findWindow(appName);
  if (!found) return base::error("no window found for app '" + appName.value_or("unknown") + "'");
  auto window = (*found)["windowId"].get<std::uint32_t>();
  std::string name = base::textField(*found, "name").value_or("unknown");
  spaces()->moveWindowToSpace(window, space);
  std::string n = std::to_string(space);
  Log::info(kTag, "Moved window '" + name + "' (id=" + std::to_string(window) + ") to space " + n);
  // The window has already moved by now, so a refused switch is reported as "partial" instead of
  // an error. Space 11 shows it: the move has no upper bound, but switchToSpace stops at 10.
  if (follow && switchToSpace(space).contains("error"))
    return json{{"status", "partial"},
                {"message", "Window moved to space " + n + " but failed to switch to it"},
                {"window", name},
                {"space", space}};
  return json{{"status", "ok"},
              {"window", name},
              {"space", space},
              {"followed", follow},
              {"message", "Moved '" + name + "' to space " + n + (follow ? " and switched to it" : "")}};
}

// Does no lookup and no range check, so the caller must bring a window id and space number it
// already knows.
void SpaceManager::moveWindowByID(std::uint32_t window, std::int64_t space) {
  spaces()->moveWindowToSpace(window, space);
  Log::info(kTag, "Moved window id=" + std::to_string(window) + " to space " + std::to_string(space));
}

json SpaceManager::createSpace() {
  // The window manager adds a desktop on request, so one pause does where
  // opening an overview, clicking its add button and closing it took three.
  auto backend = spaces();
  if (!backend->requestNewSpace()) return base::error("failed to create keyboard event");
  backend->sleep(0.5);
  // Listed again after the pause, so the total is what the layout holds now rather than an old
  // count plus one.
  std::int64_t total = totalOf(listSpaces(), 0);
  Log::info(kTag, "Created new space via Mission Control, total now: " + std::to_string(total));
  return json{{"status", "ok"}, {"total_spaces", total}, {"message", "Created space " + std::to_string(total)}};
}

json SpaceManager::moveBrowserToSecondSpace(const std::string& browser) {
  // Space 2 has to exist before anything can be moved there; an error from creating it is returned
  // unchanged and no window is looked up.
  if (totalOf(listSpaces(), 1) < 2) {
    json created = createSpace();
    if (created.contains("error")) return created;
  }
  // Any name other than "safari", in whatever case, takes the Chrome-family path.
  bool safari = base::unicodeLower(browser) == "safari";
  std::string application = safari ? "Safari" : "Google Chrome";
  // On Linux the Chrome of the texts is any Chrome-family browser; the move
  // then looks it up again by the owner name found here.
  auto found = safari ? findWindow(application) : firstOnScreen([](const std::string& owner) {
    return platform::isChromeFamily(owner);
  });
  if (!found) return base::error("'" + application + "' has no open window");
  // Passing follow as false keeps the user on the present space.
  json moved = moveWindow(safari ? application : (*found)["owner"].get<std::string>(), 2, false);
  if (moved.contains("error")) return moved;
  Log::info(kTag, "Browser '" + application + "' moved to space 2, user stays on space 1");
  return json{{"status", "ok"},
              {"browser", application},
              {"browser_space", 2},
              {"user_space", 1},
              {"message", application + " moved to space 2. Automation continues without interrupting your work."}};
}

bool SpaceManager::hasOffScreenWindow(std::int32_t pid) {
  auto backend = spaces();
  auto onScreen = backend->windowList(platform::WindowListScope::onScreen);
  auto all = backend->windowList(platform::WindowListScope::all);
  // Without both lists there is nothing to compare, so the answer is false.
  if (!onScreen || !all) return false;
  // Ids of the process's layer 0 windows that are on screen. The full list is then searched for a
  // layer 0 window of the same process missing from this set, and the first one found settles the
  // answer.
  std::set<std::uint32_t> shown;
  for (const auto& w : *onScreen)
    if (w.ownerPid == pid && w.number && w.layer == 0) shown.insert(*w.number);
  for (const auto& w : *all)
    if (w.ownerPid == pid && w.number && w.layer == 0 && !shown.count(*w.number)) return true;
  return false;
}

}  // namespace vexa
