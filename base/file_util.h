#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace vexa::base {

// Writes under a temporary name in the same folder, fsyncs, renames into
// place and fsyncs the folder, so readers see the old file or the new one.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode = 0644);

std::optional<std::string> readFile(const std::filesystem::path& path);

// Creates the file 0600 when it is missing, never through a link, and
// narrows an existing file of this user's to 0600: for files that others
// must not read, such as databases, before a library opens them.
void createPrivateFile(const std::filesystem::path& path);

// A fresh private folder (mkdtemp, 0700) under the system's temporary folder.
Result<std::filesystem::path> makeTempDir(std::string_view prefix);

// Where the process keeps temporary files of its own: $XDG_RUNTIME_DIR when
// it is a real folder of this user's closed to others, else one makeTempDir
// folder per process; empty when neither exists.
std::filesystem::path privateTempDir();

}  // namespace vexa::base
