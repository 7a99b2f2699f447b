#pragma once
// Every test that starts vexa puts this npx first on PATH: vexa hands its
// skills to npx at launch, and the machine's own npx would fetch a package.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vexa::testing {

// Writes <home>/stub-bin/npx, which appends its arguments (one a line) to
// <home>/npx-calls and exits 0; answers the PATH to start vexa with.
inline std::string pathWithStubNpx(const std::filesystem::path& home) {
  auto bin = home / "stub-bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "npx") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (home / "npx-calls").string() << "'\n";
  std::filesystem::permissions(bin / "npx", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  return bin.string() + ":" + (path ? path : "/usr/bin:/bin");
}

}  // namespace vexa::testing
