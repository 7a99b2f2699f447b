#pragma once
// The general clipboard, plain text only.
#include <optional>
#include <string>

namespace vexa::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's plain text, nothing when it holds none.
  virtual std::optional<std::string> text() = 0;
  virtual void clear() = 0;
  // Replaces the contents with the text; false when the write failed.
  virtual bool setText(const std::string& text) = 0;
};

}  // namespace vexa::platform
