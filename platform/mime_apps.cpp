/*
 * Finds the desktop id registered for a URL scheme by reading the user's mimeapps.list files in
 * order of precedence. A list that is unreadable, lacks the key or names only empty ids passes the
 * search on to the next.
 */
#include "platform/mime_apps.h"

#include "base/file_util.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/key_file.h"

namespace vexa::platform {
namespace {

// The first id of a ";"-separated list, empty entries skipped.
std::optional<std::string> firstId(std::string_view list) {
  while (!list.empty()) {
    size_t end = list.find(';');
    std::string_view id = base::trimmed(list.substr(0, end), base::kBlanks);
    if (!id.empty()) return std::string(id);
    // The last piece has no separator; npos + 1 would wrap to 0, remove nothing and loop forever.
    // For ";a.desktop" the first round drops just the ";".
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> defaultSchemeHandler(std::string_view scheme) {
  const std::string key = "x-scheme-handler/" + base::asciiLower(scheme);
  for (const auto& list : {base::configHomeDir() / "mimeapps.list", base::dataHomeDir() / "applications" / "mimeapps.list"}) {
    auto text = base::readFile(list);
    if (!text) continue;
    // MIME types compare without regard to ASCII case.
    for (const auto& [type, ids] : keyFileGroup(*text, "Default Applications"))
      if (base::asciiLower(type) == key)
        if (auto id = firstId(ids)) return id;
  }
  return std::nullopt;
}

}  // namespace vexa::platform
