/*
 * Writes, reads and creates files and folders with explicit permissions, mostly on plain POSIX
 * calls. writeFileAtomically goes through a temporary file beside the target, and privateTempDir
 * falls back on makeTempDir. Failure texts are built by errnoError from errno, so errno must
 * survive any clean-up done before it.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace vexa::base {
namespace {

Error errnoError(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

// write may take only part of the bytes or be interrupted by a signal, so the rest is offered
// again.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void createPrivateFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st{};
  // Checked on the open descriptor, so the file examined is the very one whose mode changes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
  ::close(fd);
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode) {
  // rename is atomic only within one filesystem, hence the target's own folder; a bare file name
  // means the current one.
  auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp writes the chosen name into its argument, which must be mutable and NUL-terminated.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return errnoError("cannot create temporary file in " + dir.string());
  std::string tmp(name.data());
  // fchmod ignores the umask, so the mode is exact. fsync comes before the rename, or a crash
  // could leave the final name on incomplete data.
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = savedErrno;
    return errnoError("cannot write " + path.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    savedErrno = errno;
    ::unlink(tmp.c_str());
    errno = savedErrno;
    return errnoError("cannot rename into " + path.string());
  }
  // Makes the rename itself durable. A failure here is not reported, as the new file is already in
  // place.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

// An empty file gives an empty string; one that cannot be opened gives nullopt.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Result<std::filesystem::path> makeTempDir(std::string_view prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return errnoError("cannot create temporary folder");
  return std::filesystem::path(name.data());
}

std::filesystem::path privateTempDir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    struct stat st{};
    // lstat does not follow a link, so a link is refused. 0077 covers group and others: 0700
    // passes, 0755 leaves 055.
    if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0)
      return runtime;
  }
  // Made once, on first need; a failure is remembered too, as an empty path.
  static const std::filesystem::path fallback = [] {
    auto dir = makeTempDir("vexa-");
    return dir ? *dir : std::filesystem::path();
  }();
  return fallback;
}

}  // namespace vexa::base
