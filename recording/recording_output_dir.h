#pragma once
// The folder for the next recording (a demo segment's): taken once by the
// next recorder that starts, which falls back to its own folder without it.
#include <optional>
#include <string>

#include "base/serial_queue.h"

namespace vexa {

class RecordingOutputDir {
 public:
  static RecordingOutputDir& shared();
  RecordingOutputDir() : q("vexa.recording.output-dir") {}

  // Nothing empties the slot.
  void setPending(std::optional<std::string> folder);
  std::optional<std::string> consume();

 private:
  base::SerialQueue q;
  std::optional<std::string> pending;  // touched only on q
};

}  // namespace vexa
