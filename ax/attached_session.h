#pragma once
// What the web rows ask of the accessibility session below them: the
// application it is attached to, its record of the browser surfaces in use,
// its scan of Safari's web area and whether its last scan has a tool.
// SessionManager is the one the program hands over; tests record their own.
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

class AttachedSession {
 public:
  virtual ~AttachedSession() = default;

  virtual std::optional<std::string> targetAppBundleId() = 0;
  virtual void markChromeSurface() = 0;
  virtual bool chromeSessionActiveSnapshot() = 0;
  virtual std::optional<std::string> safariTabURLSnapshot() = 0;
  virtual json scanWebArea() = 0;
  virtual bool hasScannedTool(const std::string& toolName) = 0;
};

}  // namespace vexa
