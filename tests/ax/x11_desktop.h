#pragma once
// A private X desktop for a test: Xvfb on a display of its own with openbox,
// and $DISPLAY pointing at it for the life of the object.
#include <chrono>
#include <optional>
#include <string>

#include "base/process.h"

namespace vexa::testing {

class X11Desktop {
 public:
  X11Desktop();
  ~X11Desktop();
  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  std::optional<std::string> previousDisplay_;
  std::optional<base::Subprocess> server_, windowManager_;
  bool ready_ = false;
};

// Reads one line from a child's standard output, waiting at most `limit`.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds limit);

}  // namespace vexa::testing
