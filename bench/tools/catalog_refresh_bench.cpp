// The catalogue refresh's walk over 500 application bundles of 100 files
// each (50,000 files, one bundle in ten with App Intents metadata) against
// find(1) looking for the same metadata files in the same tree:
//   build/bin/catalog_refresh_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "base/process.h"
#include "base/test_support.h"
#include "tools/intent_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa;

struct Tree {
  Tree() : root(*base::makeTempDir("vexa-refresh-bench-")) {
    for (int bundle = 0; bundle < 500; ++bundle) {
      // Half of the bundles one folder down, as in a utilities folder.
      fs::path app = root / (bundle % 2 ? "Utilities" : "") / ("App" + std::to_string(bundle) + ".app");
      for (int folder = 0; folder < 10; ++folder) {
        fs::path contents = app / "Contents" / ("Folder" + std::to_string(folder));
        fs::create_directories(contents);
        for (int file = 0; file < 10; ++file) std::ofstream(contents / ("file" + std::to_string(file))) << "x";
      }
      if (bundle % 10 == 0) {
        fs::path metadata = app / "Contents/Resources/Metadata.appintents";
        fs::create_directories(metadata);
        std::ofstream(metadata / "extract.actionsdata")
            << R"({"actions": {"OpenIntent": {"title": {"key": "Open"}, "parameters": [{"name": "target"}]}}})";
      }
    }
  }
  ~Tree() { fs::remove_all(root); }
  fs::path root;
};

Tree& tree() {
  static Tree shared;
  return shared;
}

void RefreshWalk(benchmark::State& state) {
  testing::ScopedTempHome home;
  IntentRunner::forgetDbPathForTesting();
  IntentRunner::setAutoRefreshForTesting(false);
  IntentRunner::setApplicationRootsForTesting({tree().root.string()});
  for (auto _ : state) benchmark::DoNotOptimize(IntentRunner::refreshCatalog());
  IntentRunner::forgetDbPathForTesting();
}
BENCHMARK(RefreshWalk)->Unit(benchmark::kMillisecond);

void Find(benchmark::State& state) {
  const std::vector<std::string> argv{"find", tree().root.string(), "-path", "*Metadata.appintents/extract.actionsdata"};
  for (auto _ : state) benchmark::DoNotOptimize(base::runProcess(argv));
}
BENCHMARK(Find)->Unit(benchmark::kMillisecond);

}  // namespace
