// The real vexa program where another local user planted something: a link
// in place of an application folder, a FIFO at the log path; and a log file
// whose file system stopped answering.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "tests/support/stub_npx.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kVexa = fs::path(vexa::testing::binDir()) / "vexa";
constexpr uint16_t kVexaPort = 19820;

bool portAnswers() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kVexaPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

// A home of its own outside /tmp, which one of the tests replaces.
class PrivateHome {
 public:
  PrivateHome() {
    std::string pattern = (fs::path(vexa::testing::binDir()).parent_path() / "planted-home-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~PrivateHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(PlantedFiles, ALinkInPlaceOfTheConfigurationFolderStopsTheStart) {
  PrivateHome home;
  fs::create_directories(home.path() / "elsewhere");
  fs::create_directory_symlink(home.path() / "elsewhere", home.path() / ".vexa");
  vexa::base::ProcessOptions options;
  options.extraEnv = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}};
  options.timeout = 30s;
  auto run = vexa::base::runProcess({kVexa.string()}, options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_EQ(run->err, "vexa: " + (home.path() / ".vexa").string() +
                          " is a symbolic link; Vexa keeps its files only in a real folder of its own\n");
  EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere")) << "nothing was written through the link";
}

// A log that cannot take a line: each launcher gives vexa a private /tmp
// with something at /tmp/vexa.log (the checkout still seen, wherever it is)
// and execs it (or, for the stalled file system, runs it and passes SIGTERM
// on).
struct LogTrap {
  const char* name;
  std::vector<std::string> launcher;
  // What the launcher prints once the trap has caught a write.
  std::string caughtLine;
};

const LogTrap kLogTraps[] = {
    {"a FIFO nobody reads", {vexa::testing::binDir() + "/planted_log", "fifo"}, ""},
    {"a plain file on a file system that stopped answering",
     {vexa::testing::binDir() + "/planted_log", "stalled"},
     "stalled\n"},
};

std::string readWithin(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  char text[256];
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return "";
  ssize_t got = ::read(fd, text, sizeof text);
  return got > 0 ? std::string(text, static_cast<size_t>(got)) : "";
}

TEST(PlantedFiles, ALogThatCannotBeWrittenDoesNotHoldUpTermination) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private /tmp (a mount namespace) to plant the log in";
  for (const auto& trap : kLogTraps) {
    SCOPED_TRACE(trap.name);
    for (int i = 0; i < 120 && portAnswers(); ++i) std::this_thread::sleep_for(500ms);
    if (portAnswers()) GTEST_SKIP() << "another server holds port 19820";
    PrivateHome home;
    vexa::base::Subprocess::Options options;
    options.pipeStdin = false;
    options.pipeStdout = !trap.caughtLine.empty();
    options.extraEnv = {{"HOME", home.path().string()},
                        {"XDG_DATA_HOME", (home.path() / "data").string()},
                        {"PATH", vexa::testing::pathWithStubNpx(home.path())}};
    // A sanitizer's leak check at exit stops every thread first, and the one
    // stuck writing to the stalled file system cannot be stopped: that check
    // would hang the exit, not vexa.
    if (const char* sanitizer = std::getenv("ASAN_OPTIONS"); sanitizer && trap.caughtLine == "stalled\n")
      options.extraEnv["ASAN_OPTIONS"] = std::string(sanitizer) + ":detect_leaks=0";
    std::vector<std::string> argv = trap.launcher;
    argv.push_back(kVexa.string());
    auto vexa = vexa::base::Subprocess::start(argv, options);
    ASSERT_TRUE(vexa) << vexa.error();
    for (int i = 0; i < 600 && !portAnswers() && !vexa->poll(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(portAnswers()) << "vexa did not come up";
    if (!trap.caughtLine.empty()) {
      ASSERT_EQ(readWithin(vexa->stdoutFd(), 10s), trap.caughtLine);
    }
    std::this_thread::sleep_for(1s);  // start-up logs a few lines more

    auto signalled = Clock::now();
    vexa->signal(SIGTERM);
    auto code = vexa->waitFor(10s);
    auto took = Clock::now() - signalled;
    ASSERT_TRUE(code) << "vexa did not end within 10 s of SIGTERM";
    EXPECT_EQ(*code, 0);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

}  // namespace
