#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/process.h"

using namespace std::chrono_literals;
using namespace vexa::base;

TEST(ProcessTest, ArgumentsReachTheProgramUnInterpreted) {
  auto out = runProcess({"printf", "%s|", "a b", "$(echo no)", "; rm -rf x"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exitCode, 0);
  EXPECT_EQ(out->out, "a b|$(echo no)|; rm -rf x|");
}

TEST(ProcessTest, CapturesBothStreamsStdinAndExitCode) {
  ProcessOptions options;
  options.input = std::string(200000, 'x');  // larger than a pipe buffer
  options.extraEnv["VEXA_TEST_VAR"] = "set";
  auto out = runProcess({"sh", "-c", "wc -c; echo \"$VEXA_TEST_VAR\" >&2; exit 3"}, options);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exitCode, 3);
  EXPECT_EQ(out->out, "200000\n");
  EXPECT_EQ(out->err, "set\n");
  EXPECT_FALSE(out->timedOut);
}

TEST(ProcessTest, TimeOutKillsTheChildAndItsChildren) {
  ProcessOptions options;
  options.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto out = runProcess({"sh", "-c", "sleep 30 & sleep 30"}, options);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessTest, MissingProgramIsAnError) {
  auto out = runProcess({"vexa-no-such-program"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "program not found: vexa-no-such-program");
}

TEST(ProcessTest, SubprocessPipesAndTermination) {
  auto child = Subprocess::start({"cat"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(::write(child->stdinFd(), "ping\n", 5), 5);
  char buf[16] = {};
  ASSERT_EQ(::read(child->stdoutFd(), buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "ping\n");
  child->closeStdin();
  EXPECT_EQ(child->waitFor(5s), 0);

  auto sleeper = Subprocess::start({"sleep", "30"});
  ASSERT_TRUE(sleeper);
  sleeper->terminate(1s);
  EXPECT_EQ(sleeper->poll(), 128 + SIGTERM);
}

TEST(ProcessTest, DetachedProcessRunsOnItsOwn) {
  auto pid = spawnDetached({"sleep", "0.2"});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(::kill(*pid, 0), 0);
}

TEST(ProcessTest, SubprocessGetsItsExtraDescriptorsAndNoOthers) {
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as another thread might leave one
  ASSERT_GE(leaked, 0);

  Subprocess::Options options;
  options.extraFds = {toChild[0], fromChild[1]};
  auto child = Subprocess::start({"sh", "-c", "read line <&3; echo \"got $line\" >&4; ls /proc/$$/fd"}, options);
  ASSERT_TRUE(child) << child.error();
  ::close(toChild[0]);
  ::close(fromChild[1]);
  ASSERT_EQ(::write(toChild[1], "ping\n", 5), 5);
  char buf[32] = {};
  ASSERT_GT(::read(fromChild[0], buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "got ping\n");
  std::string listing;
  ssize_t got;
  while ((got = ::read(child->stdoutFd(), buf, sizeof buf)) > 0) listing.append(buf, static_cast<size_t>(got));
  EXPECT_EQ(child->waitFor(5s), 0);
  EXPECT_EQ(listing, "0\n1\n2\n3\n4\n") << "descriptor " << leaked << " must not reach the child";
  ::close(toChild[1]);
  ::close(fromChild[0]);
  ::close(leaked);
}

TEST(ProcessTest, SubprocessTellsASignalFromAnExitCode) {
  auto killed = Subprocess::start({"sh", "-c", "kill -SEGV $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->waitFor(5s), 128 + SIGSEGV);
  EXPECT_EQ(killed->endingSignal(), SIGSEGV);
  auto exited = Subprocess::start({"sh", "-c", "exit 139"});
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->waitFor(5s), 139);
  EXPECT_EQ(exited->endingSignal(), std::nullopt);
}
