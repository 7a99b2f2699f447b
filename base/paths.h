#pragma once
// The system's two folders; every path the system builds starts from one.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace vexa::base {

// ~/.vexa: configuration, extensions, models. Created 0700 on first use.
std::filesystem::path vexaHome();

// $XDG_DATA_HOME/Vexa (default ~/.local/share/Vexa): databases, code index,
// browser profile, downloads. Created 0700 on first use.
std::filesystem::path supportDir();

std::filesystem::path homeDir();
// The user's XDG base folders: the variable when it holds an absolute path,
// else ~/.config and ~/.local/share.
std::filesystem::path configHomeDir();
std::filesystem::path dataHomeDir();

// "~" and a leading "~/" become the home folder; any other text is returned
// as it is ("~user" included).
std::string expandingTildeInPath(const std::string& path);

// Where recordings land: the XDG download folder (XDG_DOWNLOAD_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads) and "Vexa Recordings"
// in it. Not created here.
std::filesystem::path recordingsDir();

// Both folders are real folders (not links), this user's, and closed to
// others; otherwise a message that says which and why. Vexa refuses to start
// on a folder someone else could have planted.
Result<void> checkApplicationFolders();

// The program's own read-only data, <prefix>/share/vexa for a program in
// <prefix>/bin: where the model and catalogue folders that ship with the
// program are sought first.
std::filesystem::path bundleResourcesDir();
void setBundleResourcesDirForTesting(std::filesystem::path dir);

}  // namespace vexa::base
