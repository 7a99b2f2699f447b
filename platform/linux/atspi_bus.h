#pragma once
// Whether the accessibility bus of the desktop session can be reached: what
// stands for the accessibility permission on Linux.
#include <string>

namespace vexa::platform {

bool atspiBusReachable();
std::string atspiEnableHint();

}  // namespace vexa::platform
