#include "base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace vexa::base {
namespace {

std::filesystem::path ensurePrivateDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::mutex resourcesMutex;
std::filesystem::path resourcesOverride;  // guarded by resourcesMutex

}  // namespace

std::filesystem::path bundleResourcesDir() {
  {
    std::lock_guard lock(resourcesMutex);
    if (!resourcesOverride.empty()) return resourcesOverride;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().parent_path() / "share" / "vexa";
}

void setBundleResourcesDirForTesting(std::filesystem::path dir) {
  std::lock_guard lock(resourcesMutex);
  resourcesOverride = std::move(dir);
}

std::filesystem::path homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path vexaHome() { return ensurePrivateDir(homeDir() / ".vexa"); }

std::filesystem::path supportDir() {
  std::filesystem::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
    data = xdg;
  else
    data = homeDir() / ".local" / "share";
  return ensurePrivateDir(data / "Vexa");
}

}  // namespace vexa::base
