#pragma once
// The talker file as qtts-cli's commands load it: a compute context and the
// model, or the failure's text printed.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include "quarn-tts/tts/model_check.h"

namespace qtts {

struct CliTalker {
  std::unique_ptr<ComputeContext> context;
  LoadedTalker model;
};

// workers 0: one per processor this process may run on.
std::optional<CliTalker> cliLoadTalker(const std::filesystem::path& talkerFile, unsigned workers, std::ostream& err);

}  // namespace qtts
