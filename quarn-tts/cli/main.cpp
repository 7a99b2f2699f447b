// qtts-cli: diagnostics over the speech engine's library, one subcommand each.
#include <iostream>
#include <string_view>

#include "quarn-tts/cli/inspect_command.h"
#include "quarn-tts/tts/preprocess.h"

namespace {

constexpr const char* kUsage =
    "usage: qtts-cli inspect FILE\n"
    "       qtts-cli normalize TEXT\n";

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "inspect" && argc == 3) return qtts::inspectCommand(argv[2], std::cout, std::cerr);
  if (command == "normalize" && argc == 3) {
    for (const auto& chunk : qtts::qttsNormalizeText(argv[2])) std::cout << chunk << '\n';
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}
