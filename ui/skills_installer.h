#pragma once
// Installs the agent skills that ship inside Vexa into the skill folders of
// the coding agents, and remembers which version of the tree it installed.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vexa {

struct SkillsInstallOutcome {
  enum class Kind { failed, npxSucceeded, fallbackSucceeded };
  Kind kind = Kind::failed;
  std::string message;  // what failed, readable by the user; empty otherwise

  static SkillsInstallOutcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
};

// The version of the skills package that npx runs: a constant of the build,
// so what runs never follows the registry's newest release.
inline constexpr const char* kSkillsPackage = "skills@1.5.18";

class SkillsInstaller {
 public:
  struct Seams {
    // A folder that stands in for the shipped tree.
    std::optional<std::filesystem::path> resourceTree;
    // Searched for npx after PATH.
    std::vector<std::filesystem::path> npxFolders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
    std::chrono::milliseconds npxLimit{std::chrono::seconds(120)};
  };

  // The shipped tree, npx where it usually is.
  SkillsInstaller();
  explicit SkillsInstaller(Seams seams);
  SkillsInstaller(const SkillsInstaller&) = delete;
  SkillsInstaller& operator=(const SkillsInstaller&) = delete;

  // At launch: reinstalls when the shipped tree differs from the one last
  // recorded. Reports only through the log.
  void autoRefresh();
  // Copies every skill into the four agent folders, then hands the folder to
  // npx. Blocks; never call it on the main thread.
  SkillsInstallOutcome install();
  void recordSkillsHash();

  std::optional<std::string> skillsTreeHash();
  std::optional<std::string> readStoredHash();
  Result<void> writeStoredHash(const std::string& hash);
  // The shipped tree written out to the support folder (rewritten whole when
  // its content differs from what the program carries).
  std::optional<std::filesystem::path> resourceSkillsDirectory();
  // The four agent skill folders, in the order they are filled.
  std::vector<std::filesystem::path> destinations();

  // SHA-256 over the sorted relative paths of a tree's files and their
  // contents, each followed by a zero byte.
  static std::string treeHash(const std::filesystem::path& folder);


 private:
  std::optional<std::filesystem::path> resourceSkillsDirectoryLocked();
  std::optional<std::string> skillsTreeHashLocked();
  SkillsInstallOutcome installLocked();
  std::optional<std::string> copyTree(const std::filesystem::path& source, const std::filesystem::path& destination);
  std::optional<std::filesystem::path> findNpx(const std::string& program);
  int runNpx(const std::filesystem::path& program, const std::vector<std::string>& arguments);

  // The launch refresh and the Connect page must never copy into the same
  // folders at once; held for a whole install or hash recording.
  std::mutex installLock_;
  const Seams seams_;
};

}  // namespace vexa
