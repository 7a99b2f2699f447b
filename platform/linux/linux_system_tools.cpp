/*
 * Maps each system tool to the program that does its job here, or to an error whose text can be
 * shown as it is.
 */
#include "platform/linux/linux_system_tools.h"

namespace vexa::platform {

Result<std::string> LinuxSystemTools::program(SystemTool tool) const {
  switch (tool) {
    case SystemTool::shortcuts: return Error{"Shortcuts are not available on Linux"};
    case SystemTool::osascript: return Error{"AppleScript is not available on Linux"};
    case SystemTool::open: return std::string("xdg-open");
  }
  return Error{"unknown system tool"};
}

}  // namespace vexa::platform
