/*
 * Exercises the login item against real files in a temporary home, with both XDG variables pointed
 * inside it so that the user's and the system-wide entry can be set up separately. The tests
 * follow an entry through registering, switching off and removal, then the precedence between the
 * two entries, a missing program and the quoting of Exec values. Written entries are also passed
 * to desktop-file-validate, which must be installed.
 */
#include "platform/linux/xdg_login_items.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_support.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;

// A home with its own XDG_CONFIG_HOME and XDG_CONFIG_DIRS, and a program file
// whose path needs quoting.
class XdgLoginItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in "my apps" forces the quoted form of Exec through the registration tests as
    // well.
    program = home.path() / "opt/my apps/vexa";
    fs::create_directories(program.parent_path());
    ASSERT_TRUE(base::writeFileAtomically(program, "#!/bin/sh\n", 0755));
  }
  fs::path userEntry() const { return home.path() / "config/autostart/vexa.desktop"; }
  fs::path systemEntry() const { return home.path() / "xdg-b/autostart/vexa.desktop"; }
  void writeSystemEntry(const std::string& extra) {
    fs::create_directories(systemEntry().parent_path());
    ASSERT_TRUE(base::writeFileAtomically(
        systemEntry(), "[Desktop Entry]\nType=Application\nName=Vexa\nExec=/usr/bin/vexa\n" + extra));
  }
  // desktop-file-validate says nothing about a valid entry.
  static void expectValid(const fs::path& entry) {
    auto run = base::runProcess({"desktop-file-validate", entry.string()});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exitCode, 0) << run->out << run->err;
    // Output is checked besides the exit code, since the validator can print warnings and still
    // exit with 0.
    EXPECT_EQ(run->out, "");
  }

  // Must stay declared before the two variables below: members are initialised in declaration
  // order, and both initialisers call home.path().
  testing::ScopedTempHome home;
  testing::ScopedEnvironmentVariable configHome{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  // The search has to pass xdg-a, which is never created, and a relative folder before it reaches
  // xdg-b.
  testing::ScopedEnvironmentVariable configDirs{
      "XDG_CONFIG_DIRS", (home.path() / "xdg-a").string() + ":relative:" + (home.path() / "xdg-b").string()};
  fs::path program;
};

TEST_F(XdgLoginItemsTest, AnAutostartEntryStartsTheProgram) {
  XdgLoginItems items(program.string());
  EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
  ASSERT_TRUE(items.registerItem());
  EXPECT_EQ(XdgLoginItems::entryPath(), userEntry());
  auto entry = base::readFile(userEntry());
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry->find("\nExec=" + XdgLoginItems::execValue(program.string()) + "\n"), std::string::npos);
  expectValid(userEntry());
  EXPECT_EQ(items.status(), LoginItemStatus::enabled);

  // Each line is appended after the entry's own X-GNOME-Autostart-enabled=true. The second case
  // therefore needs the later of two equal keys to win, and blanks around "=" to be ignored.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled = false"}) {
    SCOPED_TRACE(off);
    ASSERT_TRUE(base::writeFileAtomically(userEntry(), *entry + off + "\n"));
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
  }
  ASSERT_TRUE(items.unregisterItem());
  EXPECT_FALSE(fs::exists(userEntry()));
  EXPECT_TRUE(items.unregisterItem()) << "removing what is not there";
}

TEST_F(XdgLoginItemsTest, ASystemWideEntryIsOverriddenByAHiddenOneOfTheUsers) {
  XdgLoginItems items(program.string());
  writeSystemEntry("");
  EXPECT_EQ(XdgLoginItems::systemEntryPath(), systemEntry()) << "relative folders are skipped";
  EXPECT_EQ(items.status(), LoginItemStatus::enabled);

  // The system entry is enabled, so this writes a hidden user entry where the previous test saw a
  // deletion.
  ASSERT_TRUE(items.unregisterItem());
  EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
  auto hidden = base::readFile(userEntry());
  ASSERT_TRUE(hidden);
  EXPECT_NE(hidden->find("\nHidden=true\n"), std::string::npos);
  expectValid(userEntry());
  EXPECT_TRUE(fs::exists(systemEntry())) << "the administrator's entry is not ours to touch";

  ASSERT_TRUE(items.registerItem());
  EXPECT_EQ(items.status(), LoginItemStatus::enabled);

  // With the user's entry gone, status() falls back to the system one, which is now hidden itself.
  fs::remove(userEntry());
  writeSystemEntry("Hidden=true\n");
  EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
  ASSERT_TRUE(items.unregisterItem());
  EXPECT_FALSE(fs::exists(userEntry())) << "a hidden system entry needs no override";
}

TEST_F(XdgLoginItemsTest, AnUnknownProgramIsNotFoundAndCannotBeRegistered) {
  // The path is not empty, so the constructor keeps it and does not fall back to the running
  // executable.
  XdgLoginItems items((home.path() / "gone/vexa").string());
  EXPECT_EQ(items.status(), LoginItemStatus::notFound);
  auto registered = items.registerItem();
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "cannot tell where the Vexa program is");
  EXPECT_FALSE(fs::exists(userEntry()));
}

TEST_F(XdgLoginItemsTest, ExecValuesAreQuotedAsDesktopEntriesRequire) {
  struct Case {
    std::string program, exec;
  };
  // C++ escaping comes on top: the four backslashes before `$HOME` in the source are two in the
  // value, and the eight in the last case are four.
  const std::vector<Case> cases = {
      {"/usr/bin/vexa", "/usr/bin/vexa"},
      {"/home/a b/vexa", "\"/home/a b/vexa\""},
      {"/x/$HOME/v", "\"/x/\\\\$HOME/v\""},
      {"/x/100%/v", "\"/x/100%%/v\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(XdgLoginItems::execValue(c.program), c.exec) << c.program;
}

}  // namespace
}  // namespace vexa::platform
