/*
 * Works out where the program's folders lie from environment variables, the password database and
 * the path of the running executable. vexaHome and supportDir also create their folder on each
 * call and return its path even when that fails. checkApplicationFolders is what turns such a
 * failure into a message, so it belongs before the folders are relied on.
 */
#include "base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace vexa::base {
namespace {

// Missing parents are made 0755 and the folder itself 0700 whatever the
// umask; an existing folder is narrowed to 0700 only when it is ours and
// really a folder, never through a link.
std::filesystem::path ensurePrivateDir(const std::filesystem::path& dir) {
  // For /home/a/.vexa this tries /, /home, /home/a and then the folder itself. Folders that exist
  // make mkdir fail, which is ignored; any real trouble shows in checkPrivateDir.
  std::filesystem::path partial;
  for (auto it = dir.begin(); it != dir.end(); ++it) {
    partial /= *it;
    bool last = std::next(it) == dir.end();
    ::mkdir(partial.c_str(), last ? 0700 : 0755);
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077))
    ::chmod(dir.c_str(), 0700);
  return dir;
}

// Uses lstat so that a link is seen as a link and not as its target. The link test stands before
// the folder test because lstat reports a link as no folder, and the reader would get the less
// helpful message.
Result<void> checkPrivateDir(const std::filesystem::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0)
    return Error{dir.string() + " cannot be created: " + std::strerror(errno)};
  if (S_ISLNK(st.st_mode))
    return Error{dir.string() + " is a symbolic link; Vexa keeps its files only in a real folder of its own"};
  if (!S_ISDIR(st.st_mode)) return Error{dir.string() + " is not a folder"};
  if (st.st_uid != ::geteuid())
    return Error{dir.string() + " belongs to another user (uid " + std::to_string(st.st_uid) +
                 "); Vexa keeps its files only in a folder of its own"};
  // After ensurePrivateDir this holds only if narrowing the mode did not work.
  if (st.st_mode & 0077) return Error{dir.string() + " is open to other users and cannot be made private"};
  return {};
}

std::mutex resourcesMutex;
std::filesystem::path resourcesOverride;  // guarded by resourcesMutex

// The value of XDG_DOWNLOAD_DIR as xdg-user-dirs writes it: "$HOME/<path>"
// or an absolute path, in double quotes.
std::optional<std::filesystem::path> xdgDownloadDir(const std::filesystem::path& home) {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    config = xdg;
  else
    config = home / ".config";
  // A missing file leaves the stream failed, the loop does not run, and the caller falls back to
  // ~/Downloads.
  std::ifstream in(config / "user-dirs.dirs");
  const std::string key = "XDG_DOWNLOAD_DIR=";
  for (std::string line; std::getline(in, line);) {
    // Matches only at the start of the line, so a commented-out entry is passed over.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // The first line with the key decides: a malformed value ends the search instead of trying
    // later lines.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value == "$HOME") return home;
    // Drops the six characters of "$HOME/", so "$HOME/Media" becomes Media in the home folder.
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path recordingsDir() {
  auto home = homeDir();
  return xdgDownloadDir(home).value_or(home / "Downloads") / "Vexa Recordings";
}

std::filesystem::path bundleResourcesDir() {
  {
    std::lock_guard lock(resourcesMutex);
    // An empty override means none is set, so tests restore the real folder by passing an empty
    // path.
    if (!resourcesOverride.empty()) return resourcesOverride;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // Two steps up from the executable: /usr/bin/vexa gives /usr, and so /usr/share/vexa.
  return exe.parent_path().parent_path() / "share" / "vexa";
}

void setBundleResourcesDirForTesting(std::filesystem::path dir) {
  std::lock_guard lock(resourcesMutex);
  resourcesOverride = std::move(dir);
}

std::filesystem::path homeDir() {
  // An empty HOME counts as unset; then comes the password entry, and "/" as the last resort.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path configHomeDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  return homeDir() / ".config";
}

std::filesystem::path dataHomeDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  return homeDir() / ".local" / "share";
}

std::string expandingTildeInPath(const std::string& path) {
  if (path == "~") return homeDir().string();
  if (path.rfind("~/", 0) == 0) return (homeDir() / path.substr(2)).string();
  return path;
}

std::filesystem::path vexaHome() { return ensurePrivateDir(homeDir() / ".vexa"); }

std::filesystem::path supportDir() { return ensurePrivateDir(dataHomeDir() / "Vexa"); }

Result<void> checkApplicationFolders() {
  // Building the list calls both functions, so both folders have been created before the first is
  // checked. The first failure is the one returned.
  for (const auto& dir : {vexaHome(), supportDir()})
    if (auto checked = checkPrivateDir(dir); !checked) return checked;
  return {};
}

}  // namespace vexa::base
