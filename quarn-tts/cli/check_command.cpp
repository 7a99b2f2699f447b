#include "quarn-tts/cli/check_command.h"

#include "quarn-tts/cli/cli_talker.h"

namespace qtts {

int checkCommand(const std::string& modelDir, std::ostream& out, std::ostream& err) {
  if (!cliLoadTalker(std::filesystem::path(modelDir) / kTalkerFileName, 1, err)) return 1;
  out << "ok\n";
  return 0;
}

}  // namespace qtts
