/*
 * Exercises the file helpers and the application folder functions on the real filesystem, checking
 * contents, modes and failure texts. Several tests change environment variables and one changes
 * the umask. The whole process shares these, so the tests must not run at the same time in threads
 * of one process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>

#include <filesystem>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/test_support.h"

namespace fs = std::filesystem;
using namespace vexa::base;

TEST(FileUtilTest, AtomicWriteReplacesWholeFileWithTheGivenMode) {
  auto dir = makeTempDir("vexa-test-");
  ASSERT_TRUE(dir) << dir.error();
  fs::path file = *dir / "config.json";
  // The second text is shorter, so leftovers of the first would show.
  ASSERT_TRUE(writeFileAtomically(file, "first version, long", 0600));
  ASSERT_TRUE(writeFileAtomically(file, "second", 0600));
  EXPECT_EQ(readFile(file).value_or(""), "second");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()), 1);
  fs::remove_all(*dir);
}

// The temporary file would go into the target's folder, so the missing folder is met at the first
// step and named in the reason.
TEST(FileUtilTest, AtomicWriteIntoAMissingFolderFailsWithAReason) {
  auto result = writeFileAtomically("/nonexistent-folder/x.json", "x");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("/nonexistent-folder"), std::string::npos);
}

TEST(PathsTest, MissingParentsGetExplicitModesWhateverTheUmask) {
  vexa::testing::ScopedTempHome home;
  // Without the variable the support folder falls under ~/.local/share, whose parents have to be
  // made as well.
  unsetenv("XDG_DATA_HOME");
  // With a umask of 0 nothing narrows the modes, so 0755 and 0700 must be asked for explicitly.
  // The old value is back before the checks, which may leave the test early.
  mode_t saved = ::umask(0);
  auto support = supportDir();
  ::umask(saved);
  struct stat st{};
  for (auto [path, mode] : {std::pair{home.path() / ".local", 0755u}, {home.path() / ".local/share", 0755u},
                            {support, 0700u}}) {
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, mode) << path;
  }
  EXPECT_TRUE(checkApplicationFolders());
}

TEST(PathsTest, PlantedApplicationFoldersAreRefusedWithTheirReason) {
  // Each case plants one wrong thing at ~/.vexa and gives the text expected after its path.
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const fs::path& home)> plant;
    std::string reason;  // after the folder's path
  } cases[] = {
      {"a link in place of ~/.vexa", false,
       [](const fs::path& home) {
         fs::create_directories(home / "elsewhere");
         fs::create_directory_symlink(home / "elsewhere", home / ".vexa");
       },
       " is a symbolic link; Vexa keeps its files only in a real folder of its own"},
      {"a file in place of ~/.vexa", false, [](const fs::path& home) { std::ofstream(home / ".vexa") << "x"; },
       " is not a folder"},
      {"~/.vexa of another user", true,
       [](const fs::path& home) {
         fs::create_directories(home / ".vexa");
         // Giving a folder to another user takes root, hence needsRoot. A failed ASSERT here
         // leaves just the lambda, not the test.
         ASSERT_EQ(::chown((home / ".vexa").c_str(), 65534, 65534), 0);
       },
       " belongs to another user (uid 65534); Vexa keeps its files only in a folder of its own"},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped '" << c.name << "': needs root to make a folder of another user\n";
      continue;
    }
    // A fresh home for each case, so that no plant meets the one before it.
    vexa::testing::ScopedTempHome home;
    c.plant(home.path());
    auto checked = checkApplicationFolders();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), (home.path() / ".vexa").string() + c.reason) << c.name;
  }
}

TEST(PathsTest, FoldersFollowHomeAndXdgDataHomeAndArePrivate) {
  vexa::testing::ScopedTempHome home;
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(vexaHome(), home.path() / ".vexa");
  EXPECT_EQ(supportDir(), home.path() / ".local/share/Vexa");
  struct stat st{};
  // vexaHome must have created the folder for stat to succeed.
  ASSERT_EQ(::stat(vexaHome().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The answer has to follow the variable within one process, so supportDir may not remember its
  // first result.
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  EXPECT_EQ(supportDir(), home.path() / "data/Vexa");
  // A relative XDG_DATA_HOME is invalid and ignored.
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(supportDir(), home.path() / ".local/share/Vexa");
}

TEST(FileUtilTest, PrivateTempDirIsTheRuntimeFolderOnlyWhenItIsClosedToOthers) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because a later setenv may invalidate the pointer getenv gave.
  std::string savedValue = saved ? saved : "";
  // mkdtemp makes the folder 0700, the state privateTempDir accepts.
  fs::path runtime = *makeTempDir("vexa-runtime-");

  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(privateTempDir(), runtime);

  // Open to others, a link to it, a relative path or none: the process's own folder.
  fs::create_directory_symlink(runtime, runtime.string() + "-link");
  ::chmod(runtime.c_str(), 0755);
  // The folder is now 0755, which rules it out; the link fails for being a link, and "relative"
  // for lacking the leading slash.
  for (std::string value : {runtime.string(), runtime.string() + "-link", std::string("relative")}) {
    setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
    fs::path fallback = privateTempDir();
    EXPECT_NE(fallback, fs::path(value));
    struct stat st{};
    // lstat, so that a link could not pass for a folder.
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0) << value;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  ::chmod(runtime.c_str(), 0700);
  // The target is 0700 again, so only its being a link can cause this refusal.
  setenv("XDG_RUNTIME_DIR", (runtime.string() + "-link").c_str(), 1);
  EXPECT_NE(privateTempDir(), runtime.string() + "-link");
  unsetenv("XDG_RUNTIME_DIR");
  fs::path fallback = privateTempDir();
  EXPECT_EQ(privateTempDir(), fallback) << "one folder for the process";

  // If the variable was unset at the start, the unsetenv above has already restored that.
  if (saved) setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  // Removes the link itself, not the folder it points to.
  fs::remove(runtime.string() + "-link");
  fs::remove_all(runtime);
}
