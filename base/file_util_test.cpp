#include <gtest/gtest.h>
#include <sys/stat.h>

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
  ASSERT_TRUE(writeFileAtomically(file, "first version, long", 0600));
  ASSERT_TRUE(writeFileAtomically(file, "second", 0600));
  EXPECT_EQ(readFile(file).value_or(""), "second");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()), 1);
  fs::remove_all(*dir);
}

TEST(FileUtilTest, AtomicWriteIntoAMissingFolderFailsWithAReason) {
  auto result = writeFileAtomically("/nonexistent-folder/x.json", "x");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("/nonexistent-folder"), std::string::npos);
}

TEST(PathsTest, FoldersFollowHomeAndXdgDataHomeAndArePrivate) {
  vexa::testing::ScopedTempHome home;
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(vexaHome(), home.path() / ".vexa");
  EXPECT_EQ(supportDir(), home.path() / ".local/share/Vexa");
  struct stat st{};
  ASSERT_EQ(::stat(vexaHome().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  EXPECT_EQ(supportDir(), home.path() / "data/Vexa");
  // A relative XDG_DATA_HOME is invalid and ignored.
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(supportDir(), home.path() / ".local/share/Vexa");
}
