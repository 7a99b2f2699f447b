#include "quarn-tts/cli/check_command.h"

#include "quarn-tts/tts/model_check.h"

namespace qtts {

int checkCommand(const std::string& modelDir, std::ostream& out, std::ostream& err) {
  auto context = ComputeContext::create(1);
  if (!context) {
    err << "metal error: " << context.error().text() << '\n';
    return 1;
  }
  auto model = qttsLoadTalkerModel(**context, modelDir);
  if (!model) {
    err << model.error().printed() << '\n';
    return 1;
  }
  out << "ok\n";
  return 0;
}

}  // namespace qtts
