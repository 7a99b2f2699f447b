#pragma once
// Each tool points at a program of the test's choosing; a tool with no
// program fails to start with `missing`'s text.
#include <map>
#include <string>

#include "platform/system_tools.h"

namespace vexa::platform {

class FakeSystemTools : public SystemTools {
 public:
  Result<std::string> program(SystemTool tool) const override {
    auto found = programs.find(tool);
    if (found == programs.end()) return Error{missing};
    return found->second;
  }

  std::map<SystemTool, std::string> programs;
  std::string missing = "not installed";
};

}  // namespace vexa::platform
