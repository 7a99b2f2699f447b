/*
 * Loads the talker first, since the codec is loaded on the talker's compute context, and stops at
 * the first failure with its text on err.
 */
#include "quarn-tts/cli/check_command.h"

#include "quarn-tts/cli/cli_talker.h"
#include "quarn-tts/vocoder/codec_model.h"

namespace qtts {

int checkCommand(const std::string& modelDir, std::ostream& out, std::ostream& err) {
  auto talker = cliLoadTalker(std::filesystem::path(modelDir) / kTalkerFileName, 1, err);
  if (!talker) return 1;
  auto codec = qttsLoadCodecModel(*talker->context, modelDir);
  if (!codec) {
    err << codec.error().text() << '\n';
    return 1;
  }
  out << "ok\n";
  return 0;
}

}  // namespace qtts
