/*
 * Checks the installer by what it leaves behind: the copied skills, the recorded hash, the
 * captured log, and the stub's notes of its arguments and input. Tree hashes are compared with
 * those of a Python script, so a mistake in treeHash() cannot confirm itself. Whether npx ran is
 * read from the npx-args file, which the stub appends to, so tests count its entries or look
 * whether it exists. The last test uses the tree the program carries instead of the small one.
 */
#include "ui/skills_installer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/log_capture.h"
#include "base/process.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "base/text.h"

namespace vexa {
namespace {
namespace fs = std::filesystem;

using Kind = SkillsInstallOutcome::Kind;

std::string pythonTreeHash(const fs::path& folder) {
  auto run = base::runProcess({"/usr/bin/python3", vexa::testing::testDataDir() + "/tree_hash.py", folder.string()});
  // EXPECT and not ASSERT, because gtest's fatal checks return without a value and cannot be used
  // in a function that returns a string.
  EXPECT_TRUE(run && run->exitCode == 0);
  return run ? std::string(base::trimmed(run->out)) : "";
}

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // A failure here ends only this helper; the calling test goes on.
  ASSERT_TRUE(base::writeFileAtomically(path, bytes));
}

// A temporary home with a small skills tree standing in for the shipped one,
// and a stub npx alone on PATH that records its arguments and its input: the
// machine's own npx would fetch the package.
class SkillsInstallerTest : public ::testing::Test {
 protected:
  // The tree holds one case of each kind the installer treats differently: a nested file, a hidden
  // file, and a file at the top that belongs to no skill.
  void SetUp() override {
    tree = home.path() / "bundle/skills";
    writeFile(tree / "alpha/SKILL.md", "alpha skill\n");
    writeFile(tree / "alpha/scripts/run.sh", "#!/bin/sh\n");
    writeFile(tree / "beta/SKILL.md", "beta skill\n");
    writeFile(tree / "beta/.hidden", "hidden");
    writeFile(tree / "README.txt", "top-level file");
    bin = home.path() / "bin";
    stubNpx(0);
  }
  // An installer over the test's tree, with no npx but the stub's.
  SkillsInstaller::Seams treeSeams() const {
    SkillsInstaller::Seams seams;
    seams.resourceTree = tree;
    // The default folders would lead to the machine's own npx when the stub is absent.
    seams.npxFolders = {};
    seams.npxLimit = std::chrono::seconds(60);
    return seams;
  }

  void stubNpx(int status, const std::string& before = "") {
    // The extra shell lines run before anything is noted. Arguments are appended one to a line,
    // and the link behind descriptor 0 shows what npx was given as input. PATH holds only the
    // stub's folder, so readlink is named in full.
    writeFile(bin / "npx", "#!/bin/sh\n" + before + "printf '%s\\n' \"$@\" >> '" + (home.path() / "npx-args").string() +
                               "'\n/usr/bin/readlink /proc/self/fd/0 >> '" + (home.path() / "npx-stdin").string() +
                               "'\nexit " + std::to_string(status) + "\n");
    // findNpx() passes over a file that is not executable.
    fs::permissions(bin / "npx", fs::perms::owner_all);
  }
  std::string npxArgs() { return base::readFile(home.path() / "npx-args").value_or(""); }
  std::string stored() { return base::readFile(home.path() / ".vexa/skills_version").value_or(""); }

  // Declared before the variables below because members are built in this order and PATH is made
  // from home.path().
  testing::ScopedTempHome home;
  testing::LogCapture log;
  fs::path tree, bin;
  // The folder is spelled out because bin gets its value only later, in SetUp().
  testing::ScopedEnvironmentVariable path{"PATH", (home.path() / "bin").string()};
  testing::ScopedEnvironmentVariable claude{"CLAUDE_CONFIG_DIR", std::nullopt};
  testing::ScopedEnvironmentVariable codex{"CODEX_HOME", std::nullopt};
};

TEST_F(SkillsInstallerTest, TreeHashFollowsFilesAndTheirNamesOnly) {
  SkillsInstaller installer(treeSeams());
  std::string first = *installer.skillsTreeHash();
  // SHA-256 gives 32 bytes, written as 64 hex digits.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first, pythonTreeHash(tree));

  fs::create_directories(tree / "gamma/empty");
  EXPECT_EQ(*installer.skillsTreeHash(), first) << "an empty folder adds nothing";

  // Only the name changes here, which shows that paths are hashed along with contents.
  fs::rename(tree / "beta/.hidden", tree / "beta/.hidden2");
  std::string renamed = *installer.skillsTreeHash();
  EXPECT_NE(renamed, first);
  EXPECT_EQ(renamed, pythonTreeHash(tree));

  // One letter differs and the length stays the same, so the contents themselves must be read.
  writeFile(tree / "beta/SKILL.md", "beta skilL\n");
  EXPECT_NE(*installer.skillsTreeHash(), renamed);

  fs::path bare = home.path() / "bare";
  // Folders without files give the hash no input at all, so this value is fixed.
  fs::create_directories(bare / "a/b");
  EXPECT_EQ(SkillsInstaller::treeHash(bare), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  SkillsInstaller::Seams missing;
  missing.resourceTree = home.path() / "nowhere";
  SkillsInstaller without(missing);
  EXPECT_FALSE(without.skillsTreeHash());
  EXPECT_EQ(without.install().message, "No bundled skills found in Vexa's resources");
}

TEST_F(SkillsInstallerTest, FirstLaunchInstallsEverywhereAndTheSecondRunsNothing) {
  // Blanks around the value and a tilde in one: the folder has to come out as "cc" in the
  // temporary home.
  testing::ScopedEnvironmentVariable claudeDir{"CLAUDE_CONFIG_DIR", " ~/cc \t"};
  SkillsInstaller installer(treeSeams());
  std::string hash = *installer.skillsTreeHash();

  installer.autoRefresh();
  EXPECT_TRUE(log.contains("[skills] auto-refresh: bundled hash " + hash.substr(0, 8) +
                           " \u2260 stored none \u2014 reinstalling"));
  EXPECT_TRUE(log.contains("[skills] auto-refresh: reinstall succeeded, recorded hash " + hash.substr(0, 8)));
  for (const char* destination : {"cc/skills", ".codex/skills", ".cursor/skills", ".agents/skills"}) {
    SCOPED_TRACE(destination);
    fs::path skills = home.path() / destination;
    EXPECT_EQ(base::readFile(skills / "alpha/scripts/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(base::readFile(skills / "beta/.hidden"), "hidden");
    EXPECT_FALSE(fs::exists(skills / "README.txt")) << "top-level files are hashed, never copied";
  }
  EXPECT_EQ(npxArgs(), "--yes\nskills@1.5.18\nadd\n" + tree.string() + "\n");
  // An open pipe or a terminal would show another name here.
  EXPECT_EQ(base::readFile(home.path() / "npx-stdin"), "/dev/null\n");
  EXPECT_EQ(stored(), hash) << "64 characters, no line end";

  installer.autoRefresh();
  EXPECT_TRUE(log.contains("[skills] auto-refresh: skills up to date (" + hash.substr(0, 8) + ")"));
  // The stub appends, so a second run would leave a second "--yes".
  EXPECT_EQ(testing::occurrences(npxArgs(), "--yes"), 1u);
}

TEST_F(SkillsInstallerTest, StoredHashMustMatchExactlyAfterTrimming) {
  SkillsInstaller installer(treeSeams());
  std::string hash = *installer.skillsTreeHash();
  struct Case {
    const char* name;
    std::string stored;
    bool reinstalls;
  };
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"same, with a line end and blanks", "  " + hash + "\n", false},
      {"upper case", upper, true},
      {"shorter", hash.substr(0, 63), true},
      {"blanks only", " \n\t", true},
      {"not UTF-8", "\xff\xfe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(home.path() / ".vexa/skills_version", c.stored);
    // Removed before each case, so that its presence afterwards means this case reinstalled.
    fs::remove(home.path() / "npx-args");
    installer.autoRefresh();
    EXPECT_EQ(fs::exists(home.path() / "npx-args"), c.reinstalls);
    // A matching record is left as it was, blanks and line end included; otherwise the bare hash
    // replaces it.
    EXPECT_EQ(stored(), c.reinstalls ? hash : c.stored);
  }
}

TEST_F(SkillsInstallerTest, NpxOutcomes) {
  struct Case {
    const char* name;
    int status;
    std::string before;  // shell lines the stub runs first
    bool present;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, "", true, Kind::npxSucceeded},
      {"exit 3", 3, "", true, Kind::fallbackSucceeded},
      {"absent", 0, "", false, Kind::fallbackSucceeded},
      {"stalled past the limit", 0, "/usr/bin/sleep 300\n", true, Kind::fallbackSucceeded},
      {"more output than a pipe holds", 0, "/usr/bin/head -c 1000000 /dev/zero; /usr/bin/head -c 1000000 /dev/zero >&2\n", true,
       Kind::npxSucceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the stub of the previous case away, so that "absent" really finds no npx on PATH.
    fs::remove_all(bin);
    if (c.present) stubNpx(c.status, c.before);
    SkillsInstaller::Seams seams;
    seams.resourceTree = tree;
    seams.npxFolders = {home.path() / "empty"};
    // The stalled stub would sleep for 300 s, so it gets half a second; the others have a minute
    // to finish.
    seams.npxLimit = std::chrono::milliseconds(c.before.find("sleep") != std::string::npos ? 500 : 60000);
    SkillsInstaller installer(seams);
    // Without a record, autoRefresh() below must install again, so the stub runs a second time in
    // each case where it is present.
    fs::remove(home.path() / ".vexa/skills_version");

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(installer.install().kind, c.kind);
    // 250 s lies below the stub's 300 s sleep, so passing means the installer did not wait for it
    // to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(250)) << "the stalled run was ended";
    installer.autoRefresh();
    EXPECT_EQ(stored(), *installer.skillsTreeHash()) << "every success records the hash";
  }
  // The log divides whole milliseconds by 1000: 500 / 1000 gives 0.
  EXPECT_TRUE(log.contains("[ERROR][skills] npx did not finish within 0 s"));
}

TEST_F(SkillsInstallerTest, EnvironmentFoldersOfBlanksAreIgnored) {
  testing::ScopedEnvironmentVariable claudeDir{"CLAUDE_CONFIG_DIR", " \t "};
  testing::ScopedEnvironmentVariable codexDir{"CODEX_HOME", (home.path() / "codex").string()};
  SkillsInstaller installer(treeSeams());
  auto destinations = installer.destinations();
  ASSERT_EQ(destinations.size(), 4u);
  // A value of blanks falls back to the default folder, while the other variable is used as given.
  EXPECT_EQ(destinations[0], home.path() / ".claude/skills");
  EXPECT_EQ(destinations[1], home.path() / "codex/skills");
  EXPECT_EQ(installer.install().kind, Kind::npxSucceeded);
  EXPECT_TRUE(fs::exists(home.path() / ".claude/skills/alpha/SKILL.md"));
}

TEST_F(SkillsInstallerTest, DestinationThatCannotBeMadeStopsTheInstall) {
  // A plain file where the folder should be makes creating "codex-file/skills" fail. It is the
  // second destination, so one has been filled before it and two come after.
  writeFile(home.path() / "codex-file", "not a folder");
  testing::ScopedEnvironmentVariable codexDir{"CODEX_HOME", (home.path() / "codex-file").string()};
  SkillsInstaller installer(treeSeams());

  auto outcome = installer.install();
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_TRUE(outcome.message.starts_with("Copy to " + (home.path() / "codex-file/skills").string() + " failed: "))
      << outcome.message;
  // " failed: " has 9 characters, so a longer message proves that a reason follows it.
  EXPECT_GT(outcome.message.size(), std::string("Copy to ").size() + (home.path() / "codex-file/skills").string().size() + 9);
  EXPECT_TRUE(fs::exists(home.path() / ".claude/skills/alpha/SKILL.md")) << "earlier destinations keep their copies";
  EXPECT_FALSE(fs::exists(home.path() / ".cursor"));
  EXPECT_FALSE(fs::exists(home.path() / ".agents"));
  // npx is not reached once a copy has failed.
  EXPECT_FALSE(fs::exists(home.path() / "npx-args"));

  installer.autoRefresh();
  EXPECT_TRUE(log.contains("[ERROR][skills] auto-refresh: reinstall failed \u2014 Copy to "));
  // No hash is recorded after a failure, which leaves the next launch to try again.
  EXPECT_FALSE(fs::exists(home.path() / ".vexa/skills_version"));
}

TEST_F(SkillsInstallerTest, ASkillReplacesItsOldCopyWholeAndLeavesOthersAlone) {
  // "alpha" is in the tree and is replaced whole, so its stale file must go. "mine" is not in the
  // tree, so nothing may touch it.
  writeFile(home.path() / ".cursor/skills/alpha/stale.md", "old");
  writeFile(home.path() / ".cursor/skills/mine/SKILL.md", "the user's own");
  EXPECT_EQ(SkillsInstaller(treeSeams()).install().kind, Kind::npxSucceeded);
  EXPECT_FALSE(fs::exists(home.path() / ".cursor/skills/alpha/stale.md"));
  EXPECT_TRUE(fs::exists(home.path() / ".cursor/skills/alpha/SKILL.md"));
  EXPECT_EQ(base::readFile(home.path() / ".cursor/skills/mine/SKILL.md"), "the user's own");
}

// The tree the program carries, written out to the support folder.
TEST_F(SkillsInstallerTest, ShippedTreeIsWrittenOutAndMendedWhenItDiffers) {
  // Default Seams hold no tree, so the embedded one is used.
  SkillsInstaller installer;
  auto folder = installer.resourceSkillsDirectory();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, home.path() / ".local/share/Vexa/skills");
  for (const char* skill : {"vexa-narrated-demo", "vexa-extend-intents", "vexa-desktop-tools"})
    EXPECT_TRUE(fs::is_regular_file(*folder / skill / "SKILL.md")) << skill;
  std::string hash = *installer.skillsTreeHash();
  EXPECT_EQ(hash, pythonTreeHash(*folder));

  // One changed file and one extra file: each alone would make the folder's hash differ.
  writeFile(*folder / "vexa-narrated-demo/SKILL.md", "tampered");
  writeFile(*folder / "stray/file", "left over");
  // Asking for the hash goes through resourceSkillsDirectoryLocked(), which rewrites the folder
  // before it is hashed.
  EXPECT_EQ(*installer.skillsTreeHash(), hash);
  EXPECT_FALSE(fs::exists(*folder / "stray"));
}

}  // namespace
}  // namespace vexa
