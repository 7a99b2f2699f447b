#pragma once
// One open browser tab as the tab listing shows it and the target resolver
// reads it.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

struct BrowserTarget {
  std::string browser;  // lower case
  std::string url;
  std::string title;
  std::optional<int64_t> windowIndex;
  std::optional<int64_t> tabIndex;
  std::optional<int64_t> chromeTabId;
  std::optional<int64_t> extensionTabId;
  bool active = false;
  bool authorized = false;
  // The DevTools target id of a Chrome tab: what web start pins.
  std::optional<std::string> targetId;

  // Nothing when the row names no browser and no default is given.
  static std::optional<BrowserTarget> fromRow(const json& row, const std::string& defaultBrowser = "");
  json dictionary() const;
};

}  // namespace vexa
