// Prints the scan of an application on a private desktop: the form fixture
// by default, Chromium showing a page, or any program started with its
// arguments.
//
//   vexa-desktop-scan [--tree] [--chromium URL | -- PROGRAM ARGS...]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "ax/ax_scanner.h"
#include "tests/desktop/ax_probe.h"

using namespace vexa;

int main(int argc, char** argv) {
  bool tree = false;
  std::string url;
  std::vector<std::string> program;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--tree")) {
      tree = true;
    } else if (!std::strcmp(argv[i], "--chromium") && i + 1 < argc) {
      url = argv[++i];
    } else if (!std::strcmp(argv[i], "--") && i + 1 < argc) {
      program.assign(argv + i + 1, argv + argc);
      break;
    } else {
      std::fprintf(stderr, "usage: %s [--tree] [--chromium URL | -- PROGRAM ARGS...]\n", argv[0]);
      return 2;
    }
  }

  vexa::testing::ScopedTempHome home;
  auto desktop = vexa::testing::startAccessibleDesktop(home);
  if (!desktop) {
    std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
    return 1;
  }
  auto app = !program.empty() ? (*desktop)->launch(program)
             : url.empty()    ? (*desktop)->launchFormFixture()
                              : (*desktop)->launchChromium(url);
  if (!app) {
    std::fprintf(stderr, "launch: %s\n", app.error().c_str());
    return 1;
  }
  auto window = vexa::testing::waitForWindow(app->pid());
  if (!window) {
    std::fprintf(stderr, "no window appeared for pid %d\n", app->pid());
    return 1;
  }
  AXScanner scanner(app->pid());
  if (!url.empty()) {
    // The page's tree arrives after the window; wait until the scan sees it.
    vexa::testing::eventually([&] { return !scanner.scanWebOnly().elements.empty(); });
  }
  if (tree) std::cout << vexa::testing::dumpTree(window) << "\n";
  std::string name = !program.empty() ? program.front() : url.empty() ? "form_fixture" : "chromium";
  std::cout << vexa::testing::scanReport(scanner.scan(), app->pid(), name).dump(2) << std::endl;
  vexa::testing::DesktopSession::stop(*app);
  return 0;
}
