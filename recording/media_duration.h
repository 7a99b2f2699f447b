#pragma once
// The length of a media file as its container reports it.
#include <optional>
#include <string>

namespace vexa {

// Seconds, or nothing when the file cannot be opened as media or states no
// length. A file still being finished may read as nothing for a moment.
std::optional<double> mediaDurationSeconds(const std::string& path);

}  // namespace vexa
