// Runs a program in a mount namespace of its own whose private /tmp holds a
// planted /tmp/vexa.log; the folder under the real /tmp that holds the
// program (a checkout placed there) still shows through.
//   planted_log fifo <program> [arguments…]      (needs root)
// A FIFO nobody reads; the program is executed in place of this one.
//   planted_log stalled <program> [arguments…]
// A plain file of ours on a file system that stops answering once the file
// is opened, as a hung network mount would: the first write to it waits for
// ever. A minimal FUSE server backs the file. SIGTERM is passed on to the
// program, whose exit code this one ends with; "stalled" on standard output
// says the file system stopped.
#include <fcntl.h>
#include <linux/fuse.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kLogNode = 2;
constexpr char kLogName[] = "vexa.log";
pid_t program = -1;

void passOn(int signal) {
  if (program > 0) ::kill(program, signal);
}

fuse_attr attributesOf(uint64_t node) {
  fuse_attr attr{};
  attr.ino = node;
  attr.mode = node == kLogNode ? (S_IFREG | 0600) : (S_IFDIR | 0700);
  attr.nlink = node == kLogNode ? 1 : 2;
  attr.uid = ::geteuid();
  attr.gid = ::getegid();
  attr.blksize = 4096;
  return attr;
}

void reply(int device, uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
  std::vector<char> out(sizeof(fuse_out_header) + size);
  fuse_out_header header{static_cast<uint32_t>(out.size()), error, unique};
  std::memcpy(out.data(), &header, sizeof header);
  if (size > 0) std::memcpy(out.data() + sizeof header, body, size);
  (void)!::write(device, out.data(), out.size());
}

// Answers until the log file is opened a second time (the first open is our
// own probe), then reads no more requests: the kernel keeps the next one
// pending, where a fatal signal can still end the caller, as it cannot once
// a server has taken the request.
void serve(int device) {
  int opens = 0;
  std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 1024 * 1024);
  for (;;) {
    ssize_t got = ::read(device, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == ENOENT)) continue;
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
    fuse_in_header in;
    std::memcpy(&in, buffer.data(), sizeof in);
    const char* body = buffer.data() + sizeof in;
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_write = 64 * 1024;
        out.time_gran = 1;
        reply(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_LOOKUP: {
        if (in.nodeid != FUSE_ROOT_ID || std::strcmp(body, kLogName) != 0) {
          reply(device, in.unique, -ENOENT);
          break;
        }
        fuse_entry_out out{};
        out.nodeid = kLogNode;
        out.generation = 1;
        out.entry_valid = out.attr_valid = 3600;
        out.attr = attributesOf(kLogNode);
        reply(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr_valid = 3600;
        out.attr = attributesOf(in.nodeid);
        reply(device, in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_OPEN: {
        fuse_open_out out{};
        out.fh = 1;
        reply(device, in.unique, 0, &out, sizeof out);
        if (in.nodeid == kLogNode && ++opens == 2) {
          std::printf("stalled\n");
          std::fflush(stdout);
          for (;;) ::pause();
        }
        break;
      }
      default:
        reply(device, in.unique, -ENOSYS);
    }
  }
}

bool fail(const char* what) {
  std::fprintf(stderr, "stalled_log: %s: %s\n", what, std::strerror(errno));
  return false;
}

// An empty private /tmp, but for the folder beneath the real one that holds
// `program`, bound back in from the real /tmp.
bool privateTmp(const char* program) {
  if (::unshare(CLONE_NEWNS) != 0) return fail("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("private mounts");
  std::error_code error;
  auto relative = std::filesystem::canonical(program, error).lexically_relative("/tmp");
  std::string kept = relative.empty() || *relative.begin() == ".." ? "" : relative.begin()->string();
  int realTmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (realTmp < 0) return fail("/tmp");
  if (::mount("planted", "/tmp", "tmpfs", 0, "mode=1777") != 0) return fail("tmpfs on /tmp");
  if (!kept.empty()) {
    // The descriptor still reaches the real /tmp beneath the new one.
    std::string from = "/proc/self/fd/" + std::to_string(realTmp) + "/" + kept, to = "/tmp/" + kept;
    if (::mkdir(to.c_str(), 0700) != 0) return fail("mount point of the program's folder");
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return fail("the program's folder");
  }
  ::close(realTmp);
  return true;
}

// /tmp/vexa.log as the stalling file system's one file.
bool plantStalledLog() {
  if (::mkdir("/tmp/.stalled", 0700) != 0) return fail("mount point");
  int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) return fail("/dev/fuse");
  std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=" +
                        std::to_string(::geteuid()) + ",group_id=" + std::to_string(::getegid());
  if (::mount("stalled", "/tmp/.stalled", "fuse.stalled", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return fail("fuse mount");
  std::thread(serve, device).detach();
  // The probe's close meets a server without FLUSH, so the kernel sends none
  // later: a flush at the program's exit is waited for beyond any signal.
  int probe = ::open("/tmp/.stalled/vexa.log", O_WRONLY | O_CLOEXEC);
  if (probe < 0) return fail("probe");
  ::close(probe);
  int placeholder = ::open("/tmp/vexa.log", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (placeholder < 0) return fail("/tmp/vexa.log");
  ::close(placeholder);
  if (::mount("/tmp/.stalled/vexa.log", "/tmp/vexa.log", nullptr, MS_BIND, nullptr) != 0)
    return fail("bind mount");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 3 || (mode != "fifo" && mode != "stalled")) {
    std::fprintf(stderr, "usage: planted_log fifo|stalled <program> [arguments…]\n");
    return 2;
  }
  if (!privateTmp(argv[2])) return 2;
  if (mode == "fifo") {
    if (::mkfifo("/tmp/vexa.log", 0600) != 0) return fail("/tmp/vexa.log"), 2;
    ::execv(argv[2], argv + 2);
    fail(argv[2]);
    return 127;
  }
  if (!plantStalledLog()) return 2;
  struct sigaction forward{};
  forward.sa_handler = passOn;
  sigemptyset(&forward.sa_mask);
  ::sigaction(SIGTERM, &forward, nullptr);
  ::sigaction(SIGINT, &forward, nullptr);

  program = ::fork();
  if (program < 0) return fail("fork"), 2;
  if (program == 0) {
    ::execv(argv[2], argv + 2);
    fail(argv[2]);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
