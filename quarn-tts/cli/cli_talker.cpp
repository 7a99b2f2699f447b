/*
 * Creates the compute context and then loads the talker on it; either failure is printed to err
 * and gives nullopt, while success hands both over together.
 */
#include "quarn-tts/cli/cli_talker.h"

namespace qtts {

std::optional<CliTalker> cliLoadTalker(const std::filesystem::path& talkerFile, unsigned workers, std::ostream& err) {
  auto context = ComputeContext::create(workers);
  if (!context) {
    err << "metal error: " << context.error().text() << '\n';
    return std::nullopt;
  }
  auto model = qttsLoadTalkerFile(**context, talkerFile);
  if (!model) {
    err << model.error().printed() << '\n';
    return std::nullopt;
  }
  return CliTalker{std::move(*context), std::move(*model)};
}

}  // namespace qtts
