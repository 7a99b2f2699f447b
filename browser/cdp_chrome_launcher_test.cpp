#include "browser/cdp_chrome_launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "base/file_util.h"
#include "base/test_support.h"
#include "browser/cdp_client.h"
#include "browser/process_table.h"
#include "browser/testing/fake_devtools_server.h"
#include "browser/testing/headless_chromium.h"
#include "app/log_capture.h"
#include "browser/testing/ports.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// PATH holds only a folder of stand-in browsers for the life of a scope.
class FakeBrowsers {
 public:
  FakeBrowsers() : dir_(*base::makeTempDir("vexa-fake-chrome-")) {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~FakeBrowsers() {
    ::setenv("PATH", saved_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void install(const std::string& name, const std::string& script) {
    std::ofstream(dir_ / name) << script;
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }

 private:
  fs::path dir_;
  std::string saved_;
};

const char* kExitZero = "#!/bin/sh\nexit 0\n";

class LauncherTest : public ::testing::Test {
 protected:
  testing::ScopedTempHome home;
  testing::LogCapture log;
  CDPChromeLauncher launcher;
  uint16_t base = testing::freePortRange(CDPChromeLauncher::kPortsExamined);
};

TEST_F(LauncherTest, ReportsWhyALaunchFailed) {
  FakeBrowsers browsers;
  EXPECT_FALSE(launcher.launch(base));
  EXPECT_EQ(launcher.lastLaunchError(),
            "Google Chrome is not installed. Install Chrome from www.google.com/chrome/ and retry.");

  browsers.install("chromium", "\x7f" "ELF not really a program\n");
  EXPECT_FALSE(launcher.launch(base));
  EXPECT_EQ(launcher.lastLaunchError(), "Could not spawn Chrome process: Exec format error");

  browsers.install("chromium", kExitZero);
  {
    // DevTools endpoints answer at once; silent listeners would cost 5 s each.
    std::vector<std::unique_ptr<testing::FakeDevToolsServer>> taken;
    for (int i = 0; i < CDPChromeLauncher::kPortsExamined; ++i)
      taken.push_back(std::make_unique<testing::FakeDevToolsServer>(base + i));
    EXPECT_FALSE(launcher.launch(base));
    EXPECT_EQ(launcher.lastLaunchError(), "No available debug port in " + std::to_string(base) + ".." +
                                              std::to_string(base + 9) +
                                              ". Close any stray Chrome/DevTools instances on those ports and retry.");
  }
  EXPECT_EQ(CDPChromeLauncher::consecutiveCrashes(), 0) << "only crashes count";
  EXPECT_EQ(launcher.port(), 0);
}

TEST_F(LauncherTest, CrashMessagesNameTheCauseAndCountRepeats) {
  FakeBrowsers browsers;
  std::string profile = CDPChromeLauncher::profileDirectory();
  const std::regex crashed(R"(Vexa's automation Chrome crashed on launch \(pid (\d+) exited after (\d+\.\d)s via (.+?)\)\. )");

  struct Case {
    const char* script;
    const char* cause;
    int count;
  } cases[] = {
      {kExitZero, "exit 0", 1},
      {"#!/bin/sh\nkill -SEGV $$\n", "signal 11", 2},
      {"#!/bin/sh\nexit 3\n", "exit 3", 3},
      {kExitZero, "exit 0", 4},
  };
  for (const auto& c : cases) {
    browsers.install("chromium", c.script);
    EXPECT_FALSE(launcher.launch(base));
    EXPECT_EQ(CDPChromeLauncher::consecutiveCrashes(), c.count);
    EXPECT_EQ(launcher.port(), 0);
    std::string message = launcher.lastLaunchError().value_or("");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(message, m, crashed)) << message;
    EXPECT_EQ(m[3], c.cause);
    std::string expected =
        m[0].str() + "The profile at " + profile +
        " is likely corrupt \u2014 common after a force-quit, Chrome auto-update, or macOS update. Vexa's profile is "
        "separate from your personal Chrome, so rotating it is safe.\n\nFix options:\n  \u2022 Pass `reset_profile: "
        "true` to web/session start \u2014 Vexa will rotate it automatically.\n  \u2022 Or from a terminal:  mv \"" +
        profile + "\" \"" + profile + ".bak-$(date +%s)\"  and retry.";
    if (c.count >= 3)
      expected += "\n\nThis is the " + std::to_string(c.count) +
                  "rd consecutive crash on this profile \u2014 `reset_profile: true` is strongly recommended.";
    EXPECT_EQ(message, expected) << c.cause;
    EXPECT_TRUE(log.contains("[ERROR][cdp-launch] Chrome crashed (" + std::string(c.cause) + ") after " +
                             m[2].str() + "s on profile " + profile));
  }
}

TEST_F(LauncherTest, ResetRotatesAnExistingProfile) {
  FakeBrowsers browsers;
  browsers.install("chromium", kExitZero);
  std::string profile = CDPChromeLauncher::profileDirectory();

  EXPECT_FALSE(launcher.launch(base, /*resetProfile=*/true));
  EXPECT_TRUE(fs::is_directory(profile)) << "a missing profile is created, not rotated";
  EXPECT_FALSE(log.contains("Rotated profile"));

  std::ofstream(fs::path(profile) / "Local State") << "{}";
  EXPECT_FALSE(launcher.launch(base, /*resetProfile=*/true));
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(CDPChromeLauncher::profilesRoot()))
    if (entry.path().filename().string().rfind("default.bak-", 0) == 0) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(fs::exists(backups[0] / "Local State"));
  EXPECT_TRUE(fs::is_empty(profile)) << "the browser starts on a fresh profile";
  EXPECT_TRUE(log.contains("[cdp-launch] Rotated profile: default \u2192 " + backups[0].string()));
}

TEST_F(LauncherTest, ABrowserThatNeverAnswersIsStoppedAfterFifteenSeconds) {
  FakeBrowsers browsers;
  browsers.install("chromium", "#!/bin/sh\nexec /bin/sleep 60\n");
  EXPECT_FALSE(launcher.launch(base));
  std::string message = launcher.lastLaunchError().value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(message, m, std::regex(R"(pid (\d+))")));
  EXPECT_EQ(message, "Chrome started (pid " + m[1].str() + ") but the debug port " + std::to_string(base) +
                         " never responded within 15s. The process is still running \u2014 try session start again, "
                         "or check if Chrome is stuck on a dialog / profile picker.");
  EXPECT_FALSE(launcher.isRunning());
  EXPECT_EQ(launcher.port(), 0);
  pid_t pid = std::stoi(m[1]);
  for (int i = 0; i < 100 && fs::exists("/proc/" + std::to_string(pid)); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "stopped and reaped";
  EXPECT_EQ(CDPChromeLauncher::consecutiveCrashes(), 0);
}

TEST_F(LauncherTest, StartsChromiumOnItsOwnProfileAndStopsIt) {
  auto port = launcher.launch(base);
  ASSERT_TRUE(port) << launcher.lastLaunchError().value_or("");
  EXPECT_GE(*port, base);
  EXPECT_TRUE(launcher.isRunning());
  auto pid = launcher.pid();
  ASSERT_TRUE(pid);
  auto args = process_table::arguments(*pid).value_or(std::vector<std::string>{});
  EXPECT_NE(std::find(args.begin(), args.end(), "--user-data-dir=" + CDPChromeLauncher::profileDirectory()),
            args.end());
  EXPECT_TRUE(CDPClient::fetchVersion(*port));
  EXPECT_TRUE(log.contains("[cdp-launch] Chrome launched on port " + std::to_string(*port) + ", profile: default"));
  EXPECT_EQ(launcher.userDataDir(), CDPChromeLauncher::profileDirectory());

  launcher.terminate();
  EXPECT_FALSE(launcher.isRunning());
  EXPECT_EQ(launcher.port(), 0);
  for (int i = 0; i < 100 && fs::exists("/proc/" + std::to_string(*pid)); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid)));
}

TEST_F(LauncherTest, AdoptsOnlyABrowserRunningFromVexasProfile) {
  auto owned = testing::HeadlessChromium::start({CDPChromeLauncher::profileDirectory(), 0});
  ASSERT_TRUE(owned) << owned.error();
  auto foreign = testing::HeadlessChromium::start();
  ASSERT_TRUE(foreign) << foreign.error();
  testing::FakeDevToolsServer otherProgram;

  auto found = launcher.findReattachablePort(owned->port(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, owned->port());
  EXPECT_EQ(found->second, owned->pid());
  for (uint16_t port : {foreign->port(), otherProgram.port()}) {
    EXPECT_FALSE(launcher.findReattachablePort(port, 1));
    EXPECT_TRUE(log.contains("[cdp-launch] Skipping CDP port " + std::to_string(port) + " \u2014 not owned by Vexa profile"));
  }

  launcher.adoptReattached(0, 0);
  EXPECT_FALSE(launcher.isRunning()) << "an adopted id of 0 is no process";
  launcher.adoptReattached(found->first, found->second);
  EXPECT_TRUE(launcher.isRunning());
  EXPECT_EQ(launcher.pid(), owned->pid());
  EXPECT_EQ(launcher.port(), owned->port());
  EXPECT_EQ(launcher.userDataDir(), "");
  EXPECT_TRUE(log.contains("[cdp-launch] Reattached to existing CDP Chrome on port " + std::to_string(owned->port()) +
                           " (pid " + std::to_string(owned->pid()) + ")"));
  launcher.terminate();
  EXPECT_TRUE(owned->waitExit(5s)) << "the adopted browser was stopped";
  EXPECT_FALSE(foreign->waitExit(200ms)) << "the foreign one was left alone";
}

TEST(LauncherPorts, FreePortSkipsDevToolsAndPlainListeners) {
  uint16_t base = testing::freePortRange(3);
  testing::FakeDevToolsServer devtools(base);
  testing::PlainListener plain(base + 1);
  EXPECT_EQ(CDPChromeLauncher::findFreePort(base), base + 2);
  EXPECT_TRUE(CDPChromeLauncher::isPortInUse(base + 1));
  EXPECT_FALSE(CDPChromeLauncher::isPortInUse(base + 2));
}

TEST(LauncherProcesses, TellsTheUsersBrowserFromVexas) {
  const std::string root = "/home/u/.local/share/Vexa/cdp-profiles";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool users;
  } cases[] = {
      {"Debian's chromium", {"/usr/lib/chromium/chromium", "--user-data-dir=/home/u/.config/chromium"}, true},
      {"Google's chrome", {"/opt/google/chrome/chrome"}, true},
      {"a renderer", {"/usr/lib/chromium/chromium", "--type=renderer"}, false},
      {"Vexa's own", {"/usr/lib/chromium/chromium", "--user-data-dir=" + root + "/default"}, false},
      {"another program", {"/usr/bin/vim", "chromium"}, false},
      {"no arguments", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CDPChromeLauncher::isUserChromeProcess(c.arguments, root), c.users) << c.name;
}

}  // namespace
}  // namespace vexa
