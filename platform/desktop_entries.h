#pragma once
// Installed applications as XDG desktop entries: *.desktop files under
// $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications, the
// first folder winning for an id. The command is read from Exec into argv
// by the entry format's quoting rules, with no files or URLs to pass; no
// shell ever sees it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace vexa::platform {

std::vector<std::filesystem::path> applicationFolders();
std::vector<InstalledApplication> readDesktopEntries(const std::vector<std::filesystem::path>& folders);
// Nothing when the entry is not a launchable application.
std::optional<InstalledApplication> parseDesktopEntry(const std::string& id, const std::filesystem::path& file,
                                                      const std::string& text);
// What the field codes %i, %c and %k of an Exec line stand for.
struct ExecFields {
  std::string icon;
  std::string name;
  std::string location;
};

// Exec's value as argv; nothing when its quoting is broken. The file and URL
// codes stand for nothing, "%i" for "--icon" and the icon when there is one.
std::optional<std::vector<std::string>> execArgv(const std::string& exec, const ExecFields& fields = {});
// The actions an entry lists in Actions that have a group with a Name; those
// without an Exec line get an empty argv (a D-Bus-activatable entry needs none).
std::vector<DesktopAction> desktopActions(const std::string& text, const ExecFields& fields);

}  // namespace vexa::platform
