#pragma once
// The key files of the XDG specifications (desktop entries, mimeapps.list):
// "[Group]" lines open groups, "Key=Value" lines fill them, "#" lines are
// comments.
#include <map>
#include <string>
#include <string_view>

namespace vexa::platform {

// The keys of one group with their raw values (blanks around "=" dropped,
// escapes kept); a key given twice keeps its last value.
std::map<std::string, std::string> keyFileGroup(std::string_view text, std::string_view group);

}  // namespace vexa::platform
