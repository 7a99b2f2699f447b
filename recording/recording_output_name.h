#pragma once
// The file stem an agent chose for the next recording: held until the next
// recorder that starts takes it, once.
#include <optional>
#include <string>
#include <string_view>

#include "base/serial_queue.h"

namespace vexa {

class RecordingOutputName {
 public:
  static RecordingOutputName& shared();
  RecordingOutputName() : q("vexa.recording.output-name") {}

  // A safe stem of ASCII letters, digits, "-" and "_", at most 80
  // characters; nothing when no usable character is left.
  static std::optional<std::string> sanitize(std::string_view name);

  void setPending(std::optional<std::string> stem);
  std::optional<std::string> consume();

 private:
  base::SerialQueue q;
  std::optional<std::string> pending;  // touched only on q
};

}  // namespace vexa
