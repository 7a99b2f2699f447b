/*
 * Holds one pending folder on a serial queue; a new set replaces it, and taking it also clears it
 * in one queue step, so it serves one start.
 */
#include "recording/recording_output_dir.h"

#include <utility>

namespace vexa {

RecordingOutputDir& RecordingOutputDir::shared() {
  static auto* dir = new RecordingOutputDir();
  return *dir;
}

void RecordingOutputDir::setPending(std::optional<std::string> folder) {
  q.sync([&] { pending = std::move(folder); });
}

std::optional<std::string> RecordingOutputDir::consume() {
  return q.sync([&] { return std::exchange(pending, std::nullopt); });
}

}  // namespace vexa
