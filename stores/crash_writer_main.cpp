// Writes notes until it is killed, printing "<id> <n>" once each insert has
// committed, so a test can kill it mid-write and check what survived.
#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/paths.h"
#include "stores/note_store.h"

int main() {
  // The test runs this with a private HOME; the log belongs there too.
  vexa::Log::setLogFilePathForTesting((vexa::base::homeDir() / "vexa.log").string());
  vexa::NoteStore store;
  const std::string padding(4096, 'x');
  for (long n = 1;; ++n) {
    vexa::json saved = store.saveNote("crash", std::to_string(n) + " " + padding);
    if (!saved.contains("id")) {
      std::fprintf(stderr, "%s\n", saved.dump().c_str());
      return 1;
    }
    std::printf("%lld %ld\n", static_cast<long long>(saved["id"].get<int64_t>()), n);
    std::fflush(stdout);
  }
}
