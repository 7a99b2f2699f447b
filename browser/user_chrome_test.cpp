/*
 * Checks the classification on fixed argument lists, then the detection on real processes. The
 * process tests run a sleep program through a link named chromium, so that no browser is needed,
 * and stop it before removing its directory.
 */
#include "browser/user_chrome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_support.h"
#include "browser/chrome_profile.h"
#include "browser/process_table.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UserChrome, TellsTheUsersBrowserFromVexas) {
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
  for (const auto& c : cases) EXPECT_EQ(user_chrome::isUserChromeProcess(c.arguments, root), c.users) << c.name;
}

TEST(UserChrome, AUsersBrowserInTheProcessTableCounts) {
  testing::ScopedTempHome home;
  // A stand-in main process named like the browser, on a profile of the user's.
  auto dir = base::makeTempDir("vexa-user-chrome-");
  ASSERT_TRUE(dir);
  // The path the process is started with becomes its first argument, whose file name is what the
  // classification compares.
  fs::create_symlink("/bin/sleep", *dir / "chromium");
  auto browser = base::Subprocess::start({(*dir / "chromium").string(), "30"});
  ASSERT_TRUE(browser) << browser.error();
  bool seen = false;
  // The new process may not show in the table at once, so up to 50 tries 20 ms apart give it about
  // a second.
  for (int i = 0; i < 50 && !seen; ++i) {
    seen = user_chrome::isRunning();
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(user_chrome::scanProcesses(chrome_profile::profilesRoot()));
  browser->terminate(1s);
  fs::remove_all(*dir);
}

TEST(UserChrome, AnotherUsersBrowserIsNotTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  testing::ScopedTempHome home;
  auto dir = base::makeTempDir("vexa-other-chrome-");
  ASSERT_TRUE(dir);
  // The other user id has to pass through the directory to reach the link, which takes execute
  // permission for others.
  fs::permissions(*dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_symlink("/bin/sleep", *dir / "chromium");
  auto other = base::Subprocess::start(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", (*dir / "chromium").string(), "30"});
  ASSERT_TRUE(other) << other.error();
  bool started = false;
  // setpriv replaces itself with the link's program under the same process id; a check made before
  // that would find no chromium and pass for the wrong reason.
  for (int i = 0; i < 100 && !started; ++i) {
    auto args = process_table::arguments(other->pid());
    started = args && !args->empty() && fs::path(args->front()).filename() == "chromium";
    if (!started) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(started);
  auto ids = user_chrome::userChromeProcessIds(chrome_profile::profilesRoot());
  // Only this process id is counted, since other browsers may be running on the machine.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), other->pid()), 0);
  other->terminate(1s);
  fs::remove_all(*dir);
}

}  // namespace
}  // namespace vexa
