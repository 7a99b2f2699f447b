// qtts-cli: diagnostics over the speech engine's library, one subcommand each.
#include <iostream>
#include <string_view>

#include "quarn-tts/cli/inspect_command.h"

namespace {

constexpr const char* kUsage = "usage: qtts-cli inspect FILE\n";

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "inspect" && argc == 3) return qtts::inspectCommand(argv[2], std::cout, std::cerr);
  std::cerr << kUsage;
  return 2;
}
