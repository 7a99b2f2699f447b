#include "browser/user_chrome.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_support.h"
#include "browser/chrome_profile.h"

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
  fs::create_symlink("/bin/sleep", *dir / "chromium");
  auto browser = base::Subprocess::start({(*dir / "chromium").string(), "30"});
  ASSERT_TRUE(browser) << browser.error();
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    seen = user_chrome::isRunning();
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(user_chrome::scanProcesses(chrome_profile::profilesRoot()));
  browser->terminate(1s);
  fs::remove_all(*dir);
}

}  // namespace
}  // namespace vexa
