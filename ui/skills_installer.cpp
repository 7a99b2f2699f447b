/*
 * Copies the skill tree into the agents' folders and keeps a hash of it, so that a launch with an
 * unchanged tree copies nothing. The source is either the folder given in Seams or the embedded
 * resources, which are first written out to the support folder. autoRefresh() hashes that source,
 * compares it with the stored hash, installs on a difference and records the new hash last. The
 * public entry points that touch the tree take installLock_ and then call the Locked methods,
 * which expect it to be held.
 */
#include "ui/skills_installer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utf8.h"
#include "resources/resource.h"

namespace vexa {
namespace fs = std::filesystem;

namespace {

// Cut off each resource name, so "skills/alpha/SKILL.md" becomes "alpha/SKILL.md", the same form
// treeHash() gets from a folder on disk.
constexpr std::string_view kTreePrefix = "skills/";

// The shipped skills, relative path to bytes, sorted by the bytes of the path.
std::vector<std::pair<std::string_view, std::string_view>> embeddedTree() {
  std::vector<std::pair<std::string_view, std::string_view>> tree;
  for (std::string_view name : resources::resourceNames())
    if (name.starts_with(kTreePrefix)) tree.emplace_back(name.substr(kTreePrefix.size()), resources::resource(name));
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Must feed the hash exactly as treeHash() does, in the same order and with the same zero bytes;
// otherwise the written-out folder would never compare equal and would be rewritten on each
// request.
std::string embeddedTreeHash(const std::vector<std::pair<std::string_view, std::string_view>>& tree) {
  base::Sha256 hash;
  for (const auto& [path, bytes] : tree) {
    hash.update(path);
    // The length is given because a view made from the literal alone would stop at the zero and be
    // empty. The separator keeps path "a" with bytes "bc" apart from path "ab" with bytes "c".
    hash.update(std::string_view("\0", 1));
    hash.update(bytes);
    hash.update(std::string_view("\0", 1));
  }
  return hash.finishHex();
}

// Written beside the old tree and swapped in, so a reader never sees half.
bool writeOutTree(const std::vector<std::pair<std::string_view, std::string_view>>& tree, const fs::path& folder) {
  std::error_code ec;
  // A sibling such as "skills.new" has the same parent as the folder, so the final rename need not
  // cross file systems. Leftovers of an interrupted run are cleared first.
  fs::path fresh = folder.parent_path() / (folder.filename().string() + ".new");
  fs::remove_all(fresh, ec);
  for (const auto& [path, bytes] : tree) {
    fs::path file = fresh / fs::path(std::string(path));
    fs::create_directories(file.parent_path(), ec);
    if (ec || !base::writeFileAtomically(file, bytes)) {
      // The old folder has not been touched yet, so a failed write costs only the new copy.
      fs::remove_all(fresh, ec);
      return false;
    }
  }
  // A rename cannot replace a folder that still has content, so the old tree has to go first.
  fs::remove_all(folder, ec);
  fs::rename(fresh, folder, ec);
  if (ec) Log::error("skills", "Cannot write the skills to " + folder.string() + ": " + ec.message());
  return !ec;
}

// An environment folder counts only when something is left after trimming.
fs::path agentHome(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string_view trimmed = base::trimmed(value ? value : "", " \t");
  if (trimmed.empty()) return base::homeDir() / fallback;
  // " ~/cc " is trimmed to "~/cc", and the tilde then becomes the home folder.
  return base::expandingTildeInPath(std::string(trimmed));
}

// For log lines only. The stored hash comes from a file and may be shorter than 8 characters;
// substr then returns what there is.
std::string prefix8(const std::string& hash) { return hash.substr(0, 8); }

}  // namespace

SkillsInstaller::SkillsInstaller() : SkillsInstaller(Seams{}) {}

SkillsInstaller::SkillsInstaller(Seams seams) : seams_(std::move(seams)) {}

std::string SkillsInstaller::treeHash(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // The error_code forms keep the walk from throwing; an error ends the loop.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    fs::path full = it->path();
    // exists() follows links, so a dangling link is left out while a link to a file counts as that
    // file. Folders add nothing, not even their names.
    if (fs::exists(full, kind) && !fs::is_directory(full, kind))
      files.push_back(full.lexically_relative(folder).generic_string());
  }
  // std::string compares as unsigned bytes: UTF-8 code point order.
  std::sort(files.begin(), files.end());
  base::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  for (const auto& relative : files) {
    hash.update(relative);
    hash.update(std::string_view("\0", 1));
    std::ifstream in(folder / relative, std::ios::binary);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      // The last read usually comes up short and sets the stream's fail state, yet its bytes
      // count. A file of 1.5 MiB arrives as 1,048,576 and then 524,288 bytes.
      if (in.gcount() > 0) hash.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
    }
    hash.update(std::string_view("\0", 1));
  }
  return hash.finishHex();
}

std::optional<fs::path> SkillsInstaller::resourceSkillsDirectory() {
  // std::mutex is not recursive: a method that already holds the lock must call the Locked form,
  // or it would block on itself.
  std::lock_guard lock(installLock_);
  return resourceSkillsDirectoryLocked();
}

std::optional<fs::path> SkillsInstaller::resourceSkillsDirectoryLocked() {
  // A given tree is used where it lies; nothing is written to the support folder.
  if (seams_.resourceTree) {
    std::error_code ec;
    if (!fs::exists(*seams_.resourceTree, ec)) return std::nullopt;
    return *seams_.resourceTree;
  }
  auto tree = embeddedTree();
  if (tree.empty()) return std::nullopt;
  fs::path folder = base::supportDir() / "skills";
  std::error_code ec;
  // Comparing whole trees also catches stray or missing files, not just changed ones.
  bool current = fs::is_directory(folder, ec) && treeHash(folder) == embeddedTreeHash(tree);
  if (!current && !writeOutTree(tree, folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> SkillsInstaller::skillsTreeHash() {
  std::lock_guard lock(installLock_);
  return skillsTreeHashLocked();
}

std::optional<std::string> SkillsInstaller::skillsTreeHashLocked() {
  // Asking for the hash can therefore rewrite the support folder first.
  auto folder = resourceSkillsDirectoryLocked();
  if (!folder) return std::nullopt;
  return treeHash(*folder);
}

std::optional<std::string> SkillsInstaller::readStoredHash() {
  auto text = base::readFile(base::homeDir() / ".vexa" / "skills_version");
  // A missing, unreadable or blank record counts as no record, which makes autoRefresh()
  // reinstall.
  if (!text || !base::isValidUtf8(*text)) return std::nullopt;
  std::string_view stored = base::trimmed(*text);
  if (stored.empty()) return std::nullopt;
  // Copied, because the view points into the local text.
  return std::string(stored);
}

Result<void> SkillsInstaller::writeStoredHash(const std::string& hash) {
  std::error_code ec;
  fs::path folder = base::homeDir() / ".vexa";
  fs::create_directories(folder, ec);
  if (ec) return Error{"cannot make " + folder.string() + ": " + ec.message()};
  return base::writeFileAtomically(folder / "skills_version", hash);
}

void SkillsInstaller::recordSkillsHash() {
  // Records the present tree without copying it anywhere, so the next autoRefresh() finds it up to
  // date unless the tree changes.
  std::lock_guard lock(installLock_);
  auto hash = skillsTreeHashLocked();
  if (!hash) return;
  if (auto recorded = writeStoredHash(*hash); !recorded)
    Log::error("skills", "Cannot record the skills hash " + prefix8(*hash) + ": " + recorded.error());
}

void SkillsInstaller::autoRefresh() {
  std::lock_guard lock(installLock_);
  auto hash = skillsTreeHashLocked();
  if (!hash) {
    Log::info("skills", "auto-refresh: no bundled skills found, skipping");
    return;
  }
  auto stored = readStoredHash();
  if (stored && *stored == *hash) {
    Log::info("skills", "auto-refresh: skills up to date (" + prefix8(*hash) + ")");
    return;
  }
  Log::info("skills", "auto-refresh: bundled hash " + prefix8(*hash) + " \u2260 stored " +
                          (stored ? prefix8(*stored) : std::string("none")) + " \u2014 reinstalling");
  auto outcome = installLocked();
  // The stored hash stays as it was, so the next launch tries again. A failed npx does not end up
  // here, since the copies alone count as success.
  if (outcome.kind == SkillsInstallOutcome::Kind::failed) {
    Log::error("skills", "auto-refresh: reinstall failed \u2014 " + outcome.message);
    return;
  }
  if (auto recorded = writeStoredHash(*hash); !recorded) {
    Log::error("skills", "auto-refresh: reinstalled, but recording hash " + prefix8(*hash) + " failed \u2014 " +
                             recorded.error() + "; the next launch reinstalls again");
    return;
  }
  Log::info("skills", "auto-refresh: reinstall succeeded, recorded hash " + prefix8(*hash));
}

std::vector<fs::path> SkillsInstaller::destinations() {
  fs::path home = base::homeDir();
  // The environment is read anew on each call. The order matters, because installLocked() stops at
  // the first folder that fails.
  return {agentHome("CLAUDE_CONFIG_DIR", ".claude") / "skills", agentHome("CODEX_HOME", ".codex") / "skills",
          home / ".cursor" / "skills", home / ".agents" / "skills"};
}

SkillsInstallOutcome SkillsInstaller::install() {
  std::lock_guard lock(installLock_);
  return installLocked();
}

SkillsInstallOutcome SkillsInstaller::installLocked() {
  auto source = resourceSkillsDirectoryLocked();
  if (!source) return SkillsInstallOutcome::failed("No bundled skills found in Vexa's resources");
  // Folders filled before a failure keep their new copies; nothing is rolled back.
  for (const auto& destination : destinations()) {
    if (auto error = copyTree(*source, destination))
      return SkillsInstallOutcome::failed("Copy to " + destination.string() + " failed: " + *error);
  }
  if (auto npx = findNpx("npx")) {
    if (runNpx(*npx, {"--yes", kSkillsPackage, "add", source->string()}) == 0)
      return {SkillsInstallOutcome::Kind::npxSucceeded, {}};
  }
  return {SkillsInstallOutcome::Kind::fallbackSucceeded, {}};
}

std::optional<std::string> SkillsInstaller::copyTree(const fs::path& source, const fs::path& destination) {
  // The returned text is the error; std::nullopt means success.
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return ec.message();
  fs::directory_iterator listing(source, ec);
  if (ec) return ec.message();
  for (const auto& entry : listing) {
    std::error_code kind;
    // Files at the top of the tree are not copied, though treeHash() counts them, so a change to
    // one still causes a reinstall.
    if (!entry.is_directory(kind)) continue;
    fs::path target = destination / entry.path().filename();
    // symlink_status() looks at the link itself, so a dangling link is found too, and remove_all()
    // then deletes the link and not its target. Clearing the target first also drops files the
    // skill no longer has.
    if (fs::symlink_status(target, kind).type() != fs::file_type::not_found) {
      fs::remove_all(target, ec);
      if (ec) return ec.message();
    }
    fs::copy(entry.path(), target, fs::copy_options::recursive, ec);
    if (ec) return ec.message();
  }
  return std::nullopt;
}

std::optional<fs::path> SkillsInstaller::findNpx(const std::string& program) {
  std::vector<fs::path> folders;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view piece = dirs.substr(0, colon);
    // An empty piece is skipped, so "/a::/b" gives "/a" and "/b".
    if (!piece.empty()) folders.emplace_back(std::string(piece));
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  folders.insert(folders.end(), seams_.npxFolders.begin(), seams_.npxFolders.end());
  for (const auto& folder : folders) {
    fs::path candidate = folder / program;
    std::error_code ec;
    // Both tests are needed: a folder named npx can pass the X_OK check as well.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

int SkillsInstaller::runNpx(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  base::ProcessOptions options;
  // With a terminal or an open pipe the package asks which agents to serve,
  // and nobody is there to answer.
  options.inputFromDevNull = true;
  options.timeout = seams_.npxLimit;
  auto run = base::runProcess(argv, options);
  // -1 stands for a run that could not start or was ended at the limit; the caller accepts only 0.
  if (!run) return -1;
  if (run->timedOut) {
    Log::error("skills", "npx did not finish within " + std::to_string(seams_.npxLimit.count() / 1000) +
                             " s; ended it");
    return -1;
  }
  return run->exitCode;
}

}  // namespace vexa
