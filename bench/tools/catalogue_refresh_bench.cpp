// The catalogue refresh over 2,000 desktop entries (one in four declaring
// two actions) against grep(1) finding the entries that declare actions in
// the same folder:
//   build/bin/catalogue_refresh_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/test_support.h"
#include "tools/intent_catalogue.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa;

// Writes the desktop entries once into a temporary folder that both benchmarks read through
// folder(), so the refresh and grep see the same files. The folder lasts until the program ends,
// and its destructor then removes it.
struct Folder {
  Folder() : root(*base::makeTempDir("vexa-refresh-bench-")) {
    for (int entry = 0; entry < 2000; ++entry) {
      std::string id = "org.example.App" + std::to_string(entry);
      std::ofstream file(root / (id + ".desktop"));
      file << "[Desktop Entry]\nType=Application\nName=App " << entry << "\nExec=/usr/bin/app" << entry
           << " %U\nIcon=" << id << "\nCategories=Utility;\n";
      // Entries 0, 4, 8 and so on get actions: 500 of the 2,000 files, with 1,000 actions between
      // them.
      if (entry % 4 == 0)
        file << "Actions=new-window;preferences;\n\n[Desktop Action new-window]\nName=New Window\nExec=/usr/bin/app"
             << entry << " --new-window\n\n[Desktop Action preferences]\nName=Preferences\nExec=/usr/bin/app" << entry
             << " --preferences\n";
    }
  }
  ~Folder() { fs::remove_all(root); }
  fs::path root;
};

Folder& folder() {
  // Built on the first call, which both benchmarks make before their timed loop, so writing the
  // files is not measured.
  static Folder shared;
  return shared;
}

void Refresh(benchmark::State& state) {
  testing::ScopedTempHome home;
  // The catalogue is opened once in its own temporary home, so iterations after the first refresh
  // one that has been refreshed before.
  IntentCatalogue catalogue(
      {.folder = base::supportDir(), .applicationRoots = {folder().root}, .rebuildsWhenEmpty = false});
  for (auto _ : state) benchmark::DoNotOptimize(catalogue.refreshCatalog());
}
BENCHMARK(Refresh)->Unit(benchmark::kMillisecond);

void Grep(benchmark::State& state) {
  // With -l, grep stops reading a file at its first match and prints just the name. The measured
  // time includes starting the process.
  const std::vector<std::string> argv{"grep", "-rl", "^Actions=", folder().root.string()};
  for (auto _ : state) benchmark::DoNotOptimize(base::runProcess(argv));
}
BENCHMARK(Grep)->Unit(benchmark::kMillisecond);

}  // namespace
