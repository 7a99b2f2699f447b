/*
 * Starts child programs in three ways: runProcess feeds input, collects output and waits within a
 * time limit; spawnDetached launches and lets go; Subprocess::start returns a handle with pipes.
 * In each, prepare finds the program and builds its arguments and environment before the fork, and
 * execChild then arranges descriptors in the child and replaces it with the program. A child must
 * be reaped exactly once, so a Subprocess remembers the exit code and from then on neither waits
 * for nor signals that process id.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vexa::base {
namespace {

using Clock = std::chrono::steady_clock;

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137. A program
// may also exit with 137 itself, which is why Subprocess keeps the ending signal separately.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct Pipe {
  int read = -1, write = -1;
  // Both ends close on exec. The child keeps only the copies dup2 makes, which lack that flag, and
  // a program started at the same time by another thread does not hold an end open and so delay
  // end of file.
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

// Setting -1 makes a second call harmless and marks the end as closed for the code that tests it.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Inherited entries that `extra` also names are left out first, so the child does not see two
// values for one of those names.
std::vector<std::string> buildEnv(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Only async-signal-safe calls happen between fork and exec.
struct ChildSetup {
  // Both arrays point into the strings that Prepared stores, and end with a null pointer as execve
  // requires.
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string program;
  std::optional<std::filesystem::path> workingDir;
  // At -1 the child keeps the caller's own descriptor.
  int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
  bool newSession = false;
  // The caller's process id: the child is ended (SIGTERM) when the caller
  // ends, and does not start when the caller is already gone.
  pid_t endWith = 0;
  std::vector<int> extraFds;  // become 3, 4, …
  int reportFd = -1;          // receives errno when exec fails
};

// Where close_range fails, descriptors are closed one by one up to the process's limit. The cap of
// 1 << 20 keeps a very high limit from making this loop endless in practice; an unknown or
// unlimited one counts as 65536.
void closeFrom(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  rlimit limit{};
  int end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                : 65536;
  for (int fd = first; fd < end; ++fd) ::close(fd);
}

// Runs in the forked child and ends in the new program or in exit code 127. It allocates nothing,
// since another thread may have held the allocator's lock at the fork; whatever needs memory
// belongs in prepare.
[[noreturn]] void execChild(const ChildSetup& s) {
  if (s.newSession) ::setsid();
  // The signal is requested before the parent is checked: if the caller ended earlier than the
  // request, no signal would come, but the parent id has changed.
  if (s.endWith > 0 && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != s.endWith)) ::_exit(127);
  // Lift the extra descriptors above their targets first, so placing one
  // cannot overwrite another that is still to be placed.
  const int firstFree = 3 + static_cast<int>(s.extraFds.size());
  int lifted[16];
  const size_t extras = std::min<size_t>(s.extraFds.size(), 16);
  for (size_t i = 0; i < extras; ++i) {
    lifted[i] = ::fcntl(s.extraFds[i], F_DUPFD, firstFree);
    if (lifted[i] < 0) ::_exit(127);
  }
  if (s.stdinFd >= 0) ::dup2(s.stdinFd, 0);
  if (s.stdoutFd >= 0) ::dup2(s.stdoutFd, 1);
  if (s.stderrFd >= 0) ::dup2(s.stderrFd, 2);
  for (size_t i = 0; i < extras; ++i) ::dup2(lifted[i], 3 + static_cast<int>(i));
  int report = -1;
  // Comes after the extras are placed, because firstFree may be the number of a lifted copy, which
  // is no longer needed by now.
  if (s.reportFd >= 0 && ::dup2(s.reportFd, firstFree) == firstFree) {
    report = firstFree;
    ::fcntl(report, F_SETFD, FD_CLOEXEC);  // a successful exec closes it: the parent reads no error
  }
  // The lifted copies do not close on exec, so they have to be closed here along with whatever
  // else was inherited.
  closeFrom(report >= 0 ? firstFree + 1 : firstFree);
  // Sends errno to the waiting parent, if there is a report pipe, for a failed chdir as well as a
  // failed exec.
  auto failed = [report] {
    int error = errno;
    if (report >= 0) (void)!::write(report, &error, sizeof error);
    ::_exit(127);
  };
  if (s.workingDir && ::chdir(s.workingDir->c_str()) != 0) failed();
  ::signal(SIGPIPE, SIG_DFL);
  // Ignored signals and the signal mask survive exec, so both are reset; otherwise the program
  // would start with the caller's blocked signals.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(s.program.c_str(), s.argv.data(), s.envp.data());
  failed();
  ::_exit(127);
}

// Must stay in place once filled, because setup points into the two stores. That is why prepare
// fills the caller's object instead of returning a new one.
struct Prepared {
  std::vector<std::string> argvStore, envStore;
  ChildSetup setup;
};

Result<Prepared*> prepare(Prepared& p, const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extraEnv) {
  if (argv.empty()) return Error{"no program to run"};
  auto exe = findExecutable(argv[0]);
  if (!exe) return Error{"program not found: " + argv[0]};
  p.argvStore = argv;
  p.envStore = buildEnv(extraEnv);
  // Pointers are taken only when the store is complete; adding strings later could move them.
  for (auto& a : p.argvStore) p.setup.argv.push_back(a.data());
  p.setup.argv.push_back(nullptr);
  for (auto& e : p.envStore) p.setup.envp.push_back(e.data());
  p.setup.envp.push_back(nullptr);
  p.setup.program = exe->string();
  return &p;
}

int devNull(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

}  // namespace

std::optional<std::filesystem::path> findExecutable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is a path and is not sought in PATH.
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // Empty PATH entries are skipped, not read as the current folder.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      // Folders also pass the X_OK test, where it means they may be entered, so they are excluded
      // explicitly.
      if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec))
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Serves input, output and errors in one poll loop. Handling them in turn could lock up: the child
// would block on a full error pipe while the caller waited for its output.
Result<ProcessOutput> runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Prepared p;
  if (auto r = prepare(p, argv, options.extraEnv); !r) return Error{r.error()};
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return Error{"cannot create pipes"};
  int nullInput = options.inputFromDevNull ? devNull(O_RDONLY) : -1;
  p.setup.stdinFd = nullInput >= 0 ? nullInput : in.read;
  p.setup.stdoutFd = out.write;
  p.setup.stderrFd = err.write;
  p.setup.workingDir = options.workingDir;
  p.setup.newSession = true;  // so a time-out can kill the child's whole group
  // The calling thread waits here until the child ends, so the parent-death
  // signal (sent when the forking thread ends) comes only with the process.
  p.setup.endWith = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return Error{std::string("cannot start process: ") + std::strerror(errno)};
  if (pid == 0) execChild(p.setup);

  // The caller's copies of the child's ends must go, or the reads below would never meet end of
  // file.
  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  closeFd(nullInput);
  std::string input = options.input.value_or("");
  size_t written = 0;
  // With no input the child gets end of file at once. Otherwise writes do not block, so a child
  // that reads slowly cannot hold up the loop.
  if (input.empty()) closeFd(in.write);
  else ::fcntl(in.write, F_SETFL, O_NONBLOCK);

  ProcessOutput result;
  auto deadline = Clock::now() + options.timeout;
  char buffer[65536];
  // Runs until both outputs reach end of file, not until the child exits: a process it leaves
  // behind with the pipes open keeps this going up to the deadline.
  while (out.read >= 0 || err.read >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out.read >= 0) { outIdx = n; fds[n++] = {out.read, POLLIN, 0}; }
    if (err.read >= 0) { errIdx = n; fds[n++] = {err.read, POLLIN, 0}; }
    if (in.write >= 0) { inIdx = n; fds[n++] = {in.write, POLLOUT, 0}; }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    // Waits a second at most; a wait that brings nothing, or is interrupted, goes round again and
    // tests the deadline.
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    auto drain = [&](int idx, int& fd, std::string& sink) {
      // A hang-up also leads to a read: it fetches what is left, and a later read of 0 bytes
      // closes the descriptor.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) sink.append(buffer, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR) closeFd(fd);
    };
    drain(outIdx, out.read, result.out);
    drain(errIdx, err.read, result.err);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in.write, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) closeFd(in.write);
      // Closing after the last byte tells the child that its input is complete.
      if (written >= input.size()) closeFd(in.write);
    }
  }
  closeFd(in.write);
  closeFd(out.read);
  closeFd(err.read);
  // The negative id addresses the group the child leads since setsid. This has to precede waitpid,
  // which would otherwise wait for a child that is still running.
  if (result.timedOut) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  result.exitCode = decodeStatus(status);
  return result;
}

// The first child forks again, sends the new process id through the pipe and exits, so it can be
// reaped here at once. Success means that the second fork worked; a failed exec shows only as exit
// code 127 of the detached process.
Result<pid_t> spawnDetached(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& extraEnv) {
  Prepared p;
  if (auto r = prepare(p, argv, extraEnv); !r) return Error{r.error()};
  int null = devNull(O_RDWR);
  p.setup.stdinFd = p.setup.stdoutFd = p.setup.stderrFd = null;
  p.setup.newSession = true;
  // Double fork: the grandchild is re-parented to init, so nobody has to reap it.
  Pipe report;
  if (!report.open()) return Error{"cannot create pipe"};
  pid_t child = ::fork();
  if (child < 0) return Error{std::string("cannot start process: ") + std::strerror(errno)};
  if (child == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) execChild(p.setup);
    ::write(report.write, &grandchild, sizeof grandchild);
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  // With this end closed, the read returns 0 if the first child ends without writing, instead of
  // waiting forever.
  closeFd(report.write);
  if (null >= 0) ::close(null);
  pid_t grandchild = -1;
  ssize_t got = ::read(report.read, &grandchild, sizeof grandchild);
  closeFd(report.read);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (got != sizeof grandchild || grandchild < 0) return Error{"cannot start " + argv[0]};
  return grandchild;
}

// Returns only once the program has replaced the child or has failed to, so a caller learns of a
// failed exec as an error and not as an early exit.
Result<Subprocess> Subprocess::start(const std::vector<std::string>& argv, const Options& options) {
  Prepared p;
  if (auto r = prepare(p, argv, options.extraEnv); !r) return Error{r.error()};
  Pipe in, out, err;
  int nullIn = -1, nullOut = -1, nullErr = -1;
  if (options.pipeStdin) { if (!in.open()) return Error{"cannot create pipe"}; p.setup.stdinFd = in.read; }
  else p.setup.stdinFd = nullIn = devNull(O_RDONLY);
  if (options.pipeStdout) { if (!out.open()) return Error{"cannot create pipe"}; p.setup.stdoutFd = out.write; }
  else p.setup.stdoutFd = nullOut = devNull(O_WRONLY);
  // With neither option set, stderrFd stays -1 and the child writes to the caller's standard
  // error.
  if (options.pipeStderr) { if (!err.open()) return Error{"cannot create pipe"}; p.setup.stderrFd = err.write; }
  else if (options.quietStderr) p.setup.stderrFd = nullErr = devNull(O_WRONLY);
  p.setup.workingDir = options.workingDir;
  p.setup.newSession = options.newSession;
  // The bound matches the fixed array in execChild, which would silently ignore any beyond 16.
  if (options.extraFds.size() > 16) return Error{"too many descriptors for the child"};
  p.setup.extraFds = options.extraFds;
  Pipe report;
  if (!report.open()) return Error{"cannot create pipe"};
  p.setup.reportFd = report.write;

  pid_t pid = ::fork();
  if (pid < 0) return Error{std::string("cannot start process: ") + std::strerror(errno)};
  if (pid == 0) execChild(p.setup);
  for (int* fd : {&in.read, &out.write, &err.write, &nullIn, &nullOut, &nullErr, &report.write}) closeFd(*fd);
  int execError = 0;
  ssize_t got;
  // A successful exec closes the child's end, and the read returns 0. A failure delivers one whole
  // int, the errno.
  while ((got = ::read(report.read, &execError, sizeof execError)) < 0 && errno == EINTR) {}
  closeFd(report.read);
  if (got == sizeof execError) {
    for (int* fd : {&in.write, &out.read, &err.read}) closeFd(*fd);
    // No Subprocess will exist for this child, so it is reaped here.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return Error{std::strerror(execError)};
  }

  Subprocess s;
  s.pid_ = pid;
  s.in_ = in.write;
  s.out_ = out.read;
  s.err_ = err.read;
  return s;
}

Subprocess::Subprocess(Subprocess&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_(o.out_), err_(o.err_), exitCode_(o.exitCode_), endingSignal_(o.endingSignal_) {
  // The source is left without a child, so its destructor does not end the one just handed over.
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = -1;
}

Subprocess& Subprocess::operator=(Subprocess&& o) noexcept {
  if (this != &o) {
    closeAll();
    pid_ = o.pid_; in_ = o.in_; out_ = o.out_; err_ = o.err_; exitCode_ = o.exitCode_;
    endingSignal_ = o.endingSignal_;
    o.pid_ = -1;
    o.in_ = o.out_ = o.err_ = -1;
  }
  return *this;
}

// A child still running does not outlive its handle: it gets SIGTERM, then SIGKILL after half a
// second.
Subprocess::~Subprocess() {
  if (pid_ > 0 && !exitCode_) terminate(std::chrono::milliseconds(500));
  closeAll();
}

void Subprocess::closeAll() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
}

void Subprocess::closeStdin() { closeFd(in_); }

std::optional<int> Subprocess::poll() {
  // Once reaped, the answer comes from memory; the kernel may have given the id to another
  // process.
  if (exitCode_ || pid_ <= 0) return exitCode_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped(status);
  return exitCode_;
}

void Subprocess::reaped(int status) {
  exitCode_ = decodeStatus(status);
  if (WIFSIGNALED(status)) endingSignal_ = WTERMSIG(status);
}

void Subprocess::signal(int number) {
  // poll comes first so that a finished child is reaped and not signalled. One not yet reaped
  // keeps its id, so kill cannot reach a stranger.
  if (pid_ > 0 && !poll()) ::kill(pid_, number);
}

std::optional<int> Subprocess::waitFor(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  // Polls before testing the deadline, so a limit of 0 still checks once.
  while (!poll()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exitCode_;
}

void Subprocess::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || poll()) return;
  ::kill(pid_, SIGTERM);
  if (!waitFor(grace)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // May block without a limit because SIGKILL can be neither caught nor ignored.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped(status);
  }
}

}  // namespace vexa::base
