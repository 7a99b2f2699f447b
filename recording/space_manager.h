#pragma once
// The virtual desktops as numbered spaces: listing them with their windows,
// switching, moving an application's window, adding a space, putting the
// browser on a space of its own. Stateless; every call reads afresh through
// platform::Spaces.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

class SpaceManager {
 public:
  static SpaceManager& shared();

  json listSpaces();
  std::int64_t spaceCount();
  json switchToSpace(std::int64_t space);
  json moveWindow(const std::optional<std::string>& appName, std::int64_t space, bool follow);
  void moveWindowByID(std::uint32_t window, std::int64_t space);
  json createSpace();
  json moveBrowserToSecondSpace(const std::string& browser);
  bool hasOffScreenWindow(std::int32_t pid);

  std::int64_t currentWorkspace();
  json windowsOnSpace(std::int64_t space);
  json windowsOnCurrentSpace();
  std::optional<json> findWindow(const std::optional<std::string>& appName);
};

}  // namespace vexa
