// Holds a private desktop for a test written in another language: prints
// the environment that reaches it, one NAME=value line each, then "ready",
// and keeps it until its standard input closes.
//
//   vexa-desktop-host
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/desktop/desktop_session.h"

int main() {
  auto desktop = vexa::testing::DesktopSession::start();
  if (!desktop) {
    std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
    return 1;
  }
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* value = std::getenv(name)) std::cout << name << "=" << value << "\n";
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
