#pragma once
// The general clipboard, plain text only.
#include <optional>
#include <string>

namespace vexa::platform {

// What every clipboard action answers when the clipboard is not available,
// and when it refuses a write.
inline constexpr const char* kClipboardUnavailable = "the desktop clipboard is not available without a display";
inline constexpr const char* kClipboardRefused = "the desktop clipboard refused the text";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // False when there is no desktop clipboard to reach (no display); every
  // read then answers nothing and every write fails.
  virtual bool available() = 0;
  // The clipboard's plain text, nothing when it holds none.
  virtual std::optional<std::string> text() = 0;
  virtual void clear() = 0;
  // Replaces the contents with the text; false when the write failed.
  virtual bool setText(const std::string& text) = 0;
};

}  // namespace vexa::platform
