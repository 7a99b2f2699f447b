/*
 * Runs real children, mostly short /bin/sh scripts, and checks what comes back in each stream and
 * the status. The cases go from decoding through large output and failed starts to the time limit,
 * where the process table shows whether a grandchild is gone.
 */
#include "assist/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "platform/fake/fake_system_tools.h"
#include "platform/platform.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ProcessOutput shell(const std::string& script, std::chrono::milliseconds wait = kProcessWait) {
  return runProcess("/bin/sh", {"-c", script}, wait);
}

TEST(ProcessRunner, DecodesAndTrimsEachStreamOnItsOwn) {
  struct Case {
    const char* name;
    const char* script;
    ProcessOutput expected;
  };
  // The octal escapes print raw bytes: \342\200\250 is the Unicode line separator, trimmed like
  // other white space, while \377 and \300\257 are not valid UTF-8.
  const Case cases[] = {
      {"a trailing line break", "echo result", {"result", "", 0}},
      {"nothing printed", "exit 0", {"", "", 0}},
      {"white space and line breaks at both ends",
       "printf ' \\n\\t two\\nlines \\342\\200\\250\\r\\n'",
       {"two\nlines", "", 0}},
      {"both streams and a status", "echo out; echo '  err  ' >&2; exit 3", {"out", "err", 3}},
      {"invalid UTF-8 empties its own stream", "printf 'ok\\377'; echo fine >&2; exit 4", {"", "fine", 4}},
      {"and only that one", "echo fine; printf '\\300\\257' >&2", {"fine", "", 0}},
  };
  for (const auto& c : cases) {
    ProcessOutput got = shell(c.script);
    EXPECT_EQ(got.stdout, c.expected.stdout) << c.name;
    EXPECT_EQ(got.stderr, c.expected.stderr) << c.name;
    EXPECT_EQ(got.status, c.expected.status) << c.name;
  }
}

TEST(ProcessRunner, ReadsMoreThanAPipeHoldsOnBothStreamsAtOnce) {
  // Each stream gets 1.5 MiB while the other is being written, so a runner
  // that read one stream to its end first would deadlock.
  ProcessOutput got =
      shell("(head -c 1572864 /dev/zero | tr '\\0' e >&2) & head -c 1572864 /dev/zero | tr '\\0' o; wait; echo", 20s);
  // The closing echo adds a line break that trimming removes, so stdout is exactly the letters.
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.stdout, std::string(1572864, 'o'));
  EXPECT_EQ(got.stderr, std::string(1572864, 'e'));
}

TEST(ProcessRunner, AProgramThatCannotStartAnswersMinusOne) {
  ProcessOutput got = runProcess("/nonexistent/vexa-tool", {"list"});
  EXPECT_EQ(got.status, -1);
  EXPECT_EQ(got.stdout, "");
  EXPECT_EQ(got.stderr, "program not found: /nonexistent/vexa-tool");

  auto tools = std::make_shared<platform::FakeSystemTools>();
  tools->missing = "Shortcuts are not available on Linux";
  // Replaces the backend until the end of this scope, so the lookup fails before a process starts.
  platform::ScopedBackend<platform::SystemTools> installed(tools);
  got = runProcess(platform::SystemTool::shortcuts, {"list"});
  EXPECT_EQ(got.status, -1);
  EXPECT_EQ(got.stderr, "Shortcuts are not available on Linux");
}

bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  // A killed child that nobody has reaped yet is a zombie: not running.
  return stat >> pidText >> name >> state && state != "Z";
}

TEST(ProcessRunner, TheWaitEndsTheChildAndItsChildren) {
  fs::path folder = *base::makeTempDir("vexa-runner-");
  fs::path pidFile = folder / "grandchild";
  auto start = std::chrono::steady_clock::now();
  // The shell writes the background sleep's pid to the file, so the test can look for it after the
  // shell itself is gone.
  ProcessOutput got = shell("sleep 30 & echo $! > '" + pidFile.string() + "'; echo started; sleep 30", 300ms);
  // Well under the 30 s sleeps: the limit ended the run, not the script.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(got.status, -1);
  EXPECT_EQ(got.stdout, "started");
  EXPECT_EQ(got.stderr, "stopped after 300 ms without ending");

  pid_t grandchild = std::stoi(*base::readFile(pidFile));
  // Polls for up to 2 s (100 times 20 ms), as a killed process may take a moment to disappear.
  for (int i = 0; i < 100 && running(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(grandchild));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vexa
