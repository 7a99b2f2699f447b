#pragma once
// Child processes are started from an argv vector, never through a shell, so
// no argument can change what runs.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "base/result.h"

namespace vexa::base {

struct ProcessOptions {
  std::optional<std::string> input{};                // written to stdin, then closed
  // Standard input from /dev/null instead of a pipe: a program that asks
  // questions when its input is a terminal or a pipe sees neither.
  bool inputFromDevNull = false;
  std::optional<std::filesystem::path> workingDir{};
  std::map<std::string, std::string> extraEnv{};     // added to the inherited environment
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

struct ProcessOutput {
  int exitCode = -1;   // the exit status, or 128 + signal when killed
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Runs argv[0] (looked up on PATH when it has no slash) and waits for it;
// at the time-out the child is killed and timedOut is set.
Result<ProcessOutput> runProcess(const std::vector<std::string>& argv,
                                 const ProcessOptions& options = {});

// Starts a process that outlives the caller: own session, no inherited
// descriptors but /dev/null on the standard streams.
//
// Every child starts with the standard streams (and the descriptors a
// Subprocess hands it) only: whatever other threads have open without
// O_CLOEXEC is closed before the program runs.
Result<pid_t> spawnDetached(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& extraEnv = {});

// A long-lived child with pipes on its standard streams.
class Subprocess {
 public:
  struct Options {
    std::map<std::string, std::string> extraEnv{};
    std::optional<std::filesystem::path> workingDir{};
    bool pipeStdin = true;
    bool pipeStdout = true;
    bool pipeStderr = false;
    bool quietStderr = true;  // without a pipe: /dev/null, or the parent's stderr when false
    bool newSession = false;
    // Parent descriptors the child receives as 3, 4, … in this order; every
    // other descriptor above the standard streams is closed in the child.
    std::vector<int> extraFds{};
  };

  // A program that cannot be executed fails here, with the system's
  // description of why (say, "Exec format error").
  static Result<Subprocess> start(const std::vector<std::string>& argv, const Options& options);
  static Result<Subprocess> start(const std::vector<std::string>& argv) { return start(argv, Options{}); }

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&& other) noexcept;
  ~Subprocess();

  pid_t pid() const { return pid_; }
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  int stderrFd() const { return err_; }
  void closeStdin();

  // Non-blocking check; the exit code once the child has ended.
  std::optional<int> poll();
  // The signal that ended the child, once it has ended by one.
  std::optional<int> endingSignal() const { return endingSignal_; }
  // Signals the child while it is not reaped yet, so its id cannot belong to
  // another process by then.
  void signal(int number);
  // Waits up to the limit; the exit code or nothing.
  std::optional<int> waitFor(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after the grace period; reaps the child.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  Subprocess() = default;
  void closeAll();
  void reaped(int status);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> exitCode_;
  std::optional<int> endingSignal_;
};

// Looks a program name up on PATH; names with a slash are taken as they are.
std::optional<std::filesystem::path> findExecutable(const std::string& name);

}  // namespace vexa::base
