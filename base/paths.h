#pragma once
// The system's two folders; every path the system builds starts from one.
#include <filesystem>

namespace vexa::base {

// ~/.vexa: configuration, extensions, models. Created 0700 on first use.
std::filesystem::path vexaHome();

// $XDG_DATA_HOME/Vexa (default ~/.local/share/Vexa): databases, code index,
// browser profile, downloads. Created 0700 on first use.
std::filesystem::path supportDir();

std::filesystem::path homeDir();

// The program's own read-only data, <prefix>/share/vexa for a program in
// <prefix>/bin: where the model and catalogue folders that ship with the
// program are sought first.
std::filesystem::path bundleResourcesDir();
void setBundleResourcesDirForTesting(std::filesystem::path dir);

}  // namespace vexa::base
