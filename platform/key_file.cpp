/*
 * Walks the text once, line by line, and collects the entries of the requested group, merging them
 * if its header appears again.
 */
#include "platform/key_file.h"

#include "base/text.h"

namespace vexa::platform {

std::map<std::string, std::string> keyFileGroup(std::string_view text, std::string_view group) {
  std::map<std::string, std::string> entries;
  bool inGroup = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // The length check makes the match exact: "[Foo Bar]" does not open group "Foo".
      inGroup = line.size() == group.size() + 2 && line.back() == ']' && line.substr(1, group.size()) == group;
      continue;
    }
    // Splits at the first "=", so later ones stay in the value.
    size_t eq = line.find('=');
    if (!inGroup || eq == std::string_view::npos) continue;
    entries[std::string(base::trimmed(line.substr(0, eq), " "))] = std::string(base::trimmed(line.substr(eq + 1), " "));
  }
  return entries;
}

}  // namespace vexa::platform
