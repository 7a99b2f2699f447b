// The skills installer's hash beside sha256sum over the same files: a
// generated 100 MB tree (the hash's throughput), and the shipped tree at
// launch when nothing changed (autoRefresh's whole cost).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/file_util.h"
#include "base/log.h"
#include "base/process.h"
#include "base/test_support.h"
#include "ui/skills_installer.h"

namespace {
namespace fs = std::filesystem;

// 100 skills of 10 files of 100,000 bytes make 100,000,000 bytes. The rates of both 100 MB
// benchmarks are computed from these constants, so a changed size reaches the tree and the rates
// together.
constexpr int kSkills = 100, kFilesPerSkill = 10;
constexpr size_t kFileBytes = 100 * 1000;

// Made once and removed when the program ends.
struct LargeTree {
  fs::path root;
  // Takes the error code so that a failed removal cannot throw out of a destructor, which would
  // end the program.
  ~LargeTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& largeTree() {
  // Built on the first call and shared by both 100 MB benchmarks; a run that selects neither never
  // writes it.
  static LargeTree tree{[] {
    fs::path root = *vexa::base::makeTempDir("vexa-skills-bench-");
    // A fixed seed, so the files hold the same bytes on every run.
    std::mt19937_64 random(86);
    std::string bytes(kFileBytes, '\0');
    for (int s = 0; s < kSkills; ++s)
      for (int f = 0; f < kFilesPerSkill; ++f) {
        for (auto& b : bytes) b = static_cast<char>(random());
        fs::path file = root / ("skill-" + std::to_string(s)) / ("file-" + std::to_string(f) + ".md");
        fs::create_directories(file.parent_path());
        (void)vexa::base::writeFileAtomically(file, bytes);
      }
    return root;
  }()};
  return tree.root;
}

// Puts the regular files on one command line, so a single process hashes the whole tree;
// directories are left out because sha256sum fails on them. The order is whatever the iterator
// yields.
std::vector<std::string> sha256sumOf(const fs::path& tree) {
  std::vector<std::string> argv{"sha256sum"};
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    if (entry.is_regular_file()) argv.push_back(entry.path().string());
  return argv;
}

void runSha256sum(benchmark::State& state, const std::vector<std::string>& argv) {
  vexa::base::ProcessOptions options;
  options.timeout = std::chrono::minutes(5);
  // Each iteration pays for starting the process as well as for hashing.
  for (auto _ : state) {
    auto run = vexa::base::runProcess(argv, options);
    if (!run || run->exitCode != 0) state.SkipWithError("sha256sum failed");
  }
}

void BM_TreeHash100MB(benchmark::State& state) {
  const fs::path& tree = largeTree();
  for (auto _ : state) benchmark::DoNotOptimize(vexa::SkillsInstaller::treeHash(tree));
  // The cast comes first so that the product is 64-bit: at 10^8 bytes an iteration, 22 iterations
  // already exceed a 32-bit int.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSkills * kFilesPerSkill * int64_t(kFileBytes));
}
BENCHMARK(BM_TreeHash100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum100MB(benchmark::State& state) {
  auto argv = sha256sumOf(largeTree());
  runSha256sum(state, argv);
  state.SetBytesProcessed(int64_t(state.iterations()) * kSkills * kFilesPerSkill * int64_t(kFileBytes));
}
// Wall time, because the hashing happens in a child process whose CPU time is not this thread's.
BENCHMARK(BM_Sha256sum100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A private home whose shipped tree is written out and recorded, with a stub
// npx alone on PATH for the first install.
struct InstalledHome {
  InstalledHome() {
    fs::create_directories(home.path() / "bin");
    (void)vexa::base::writeFileAtomically(home.path() / "bin/npx", "#!/bin/sh\nexit 0\n", 0755);
    vexa::Log::setLogFilePathForTesting((home.path() / "vexa.log").string());
    // The first refresh happens here, outside the timed loop, so the loop's calls meet a tree
    // already written.
    installer.autoRefresh();
  }
  static vexa::SkillsInstaller::Seams npxOnPathOnly() {
    vexa::SkillsInstaller::Seams seams;
    seams.npxFolders = {};
    return seams;
  }
  // The order of these members matters: the PATH value is built from the home's path, and both
  // exist before the installer is constructed.
  vexa::testing::ScopedTempHome home;
  vexa::testing::ScopedEnvironmentVariable path{"PATH", (home.path() / "bin").string()};
  vexa::SkillsInstaller installer{npxOnPathOnly()};
};

void BM_AutoRefreshUnchanged(benchmark::State& state) {
  InstalledHome installed;
  for (auto _ : state) installed.installer.autoRefresh();
}
BENCHMARK(BM_AutoRefreshUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Sha256sumShippedTree(benchmark::State& state) {
  InstalledHome installed;
  auto argv = sha256sumOf(installed.home.path() / ".local/share/Vexa/skills");
  // PATH holds only the stub's folder while `installed` lives, so the bare name would not be found
  // there.
  argv[0] = "/usr/bin/sha256sum";
  runSha256sum(state, argv);
}
BENCHMARK(BM_Sha256sumShippedTree)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
