#pragma once
#include "platform/system_tools.h"

namespace vexa::platform {

// Shortcuts and AppleScript do not exist on Linux: starting either fails with
// a description that says so. Files open with the desktop's xdg-open.
class LinuxSystemTools : public SystemTools {
 public:
  Result<std::string> program(SystemTool tool) const override;
};

}  // namespace vexa::platform
