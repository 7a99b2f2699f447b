// A desktop action runs the way the desktop itself runs it: the entry is
// read again (it may have changed since the refresh), and the action starts
// from its own Exec line, or through the application over D-Bus when the
// entry says it is D-Bus-activatable.
#include <algorithm>
#include <filesystem>

#include "base/error_result.h"
#include "base/file_util.h"
#include "base/process.h"
#include "platform/desktop_entries.h"
#include "tools/intent_runner.h"

namespace vexa::IntentRunner {
namespace {

namespace fs = std::filesystem;

using base::error;

// Names of D-Bus and of actions are ASCII letters, digits, "-", "_" and ".".
bool isPlainName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

// org.example.App → /org/example/App, with "-" as "_" as D-Bus paths need.
std::string objectPath(std::string id) {
  std::replace(id.begin(), id.end(), '.', '/');
  std::replace(id.begin(), id.end(), '-', '_');
  return "/" + id;
}

json activateOverDBus(const std::string& applicationId, const std::string& actionId) {
  if (!isPlainName(applicationId) || !isPlainName(actionId))
    return error("'" + applicationId + "' cannot be reached over D-Bus");
  auto ran = vexa::runProcess("gdbus", {"call", "--session", "--dest", applicationId, "--object-path",
                                        objectPath(applicationId), "--method",
                                        "org.freedesktop.Application.ActivateAction", "'" + actionId + "'",
                                        "@av []", "@a{sv} {}"},
                              std::chrono::seconds(25));
  if (ran.status != 0) return error(ran.stderr.empty() ? "gdbus exit status " + std::to_string(ran.status) : ran.stderr);
  return {{"method", "dbus_action"}};
}

}  // namespace

json runDesktopAction(const std::string& entryFile, const std::string& actionId) {
  auto text = base::readFile(entryFile);
  if (!text) return error("cannot read " + entryFile + "; run `quick_commands refresh`");
  auto entry = platform::parseDesktopEntry(fs::path(entryFile).stem().string(), entryFile, *text);
  if (!entry) return error(entryFile + " is no longer a launchable application");
  auto action = std::find_if(entry->actions.begin(), entry->actions.end(),
                             [&](const auto& a) { return a.id == actionId; });
  if (action == entry->actions.end())
    return error(entryFile + " no longer declares the action '" + actionId + "'; run `quick_commands refresh`");
  if (entry->dbusActivatable) return activateOverDBus(entry->id, actionId);
  if (action->argv.empty()) return error("the action '" + actionId + "' has no Exec line");
  // The application outlives the call, as one started from the desktop does.
  auto started = base::spawnDetached(action->argv);
  if (!started) return error(started.error());
  return {{"method", "desktop_action"}};
}

}  // namespace vexa::IntentRunner
