#pragma once
// Installed applications as XDG desktop entries: *.desktop files under
// $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications, the
// first folder winning for an id. The command is read from Exec into argv
// by the entry format's quoting rules, field codes removed; no shell ever
// sees it.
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
// Exec's value as argv; nothing when its quoting is broken.
std::optional<std::vector<std::string>> execArgv(const std::string& exec);

}  // namespace vexa::platform
