#pragma once
// The macOS command-line tools that quick commands and the Shortcuts
// operations start: "shortcuts", "osascript" and "open". Each backend says
// which program stands for a tool, or why the tool cannot start here; the
// callers run the program themselves, with their arguments as argv.
#include <string>

#include "base/result.h"

namespace vexa::platform {

enum class SystemTool { shortcuts, osascript, open };

class SystemTools {
 public:
  virtual ~SystemTools() = default;
  // A path, or a name looked up on PATH; the error is the start failure's
  // description.
  virtual Result<std::string> program(SystemTool tool) const = 0;
};

}  // namespace vexa::platform
