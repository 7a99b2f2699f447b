#pragma once
namespace vexa::platform {

// Installs the Linux implementation of every facility; the program calls it
// once at start-up. Each facility adds its line in linux_backends.cpp.
void installLinuxBackends();

}  // namespace vexa::platform
