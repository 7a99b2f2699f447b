#pragma once
// Synthesised keyboard, mouse and scroll events. Key codes are the virtual
// key codes of the ANSI (US) layout (a 0, s 1, return 36, space 49,
// command 55, shift 56, option 58, control 59) and flags the modifier masks
// below; a backend maps them onto its own keys. On Linux the Command
// modifier is Control.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "base/result.h"
#include "platform/accessibility.h"

namespace vexa::platform {

namespace eventflag {
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
}  // namespace eventflag

enum class InputEventType {
  keyDown,
  keyUp,
  mouseMoved,
  leftMouseDown,
  leftMouseUp,
  rightMouseDown,
  rightMouseUp,
  leftMouseDragged,
  rightMouseDragged,
  scrollWheel,
};

enum class MouseButton { left = 0, right = 1 };

struct InputEvent {
  InputEventType type = InputEventType::keyDown;
  uint16_t keyCode = 0;
  std::string text;        // UTF-8 text a key-down types instead of its key code's own
  uint64_t flags = 0;      // eventflag masks held during the event
  AXPoint location;        // mouse events, global screen points
  MouseButton button = MouseButton::left;
  int64_t clickState = 0;  // 1 single, 2 double, 3 triple click
  int32_t wheelVertical = 0;    // scroll, pixels
  int32_t wheelHorizontal = 0;  // scroll, pixels

  bool operator==(const InputEvent&) const = default;
};

class EventPoster {
 public:
  virtual ~EventPoster() = default;

  // False when no event can be made (no display to post to).
  virtual bool canCreateEvents() = 0;

  // Delivers the event to one process only. A backend that can only inject
  // into whatever has focus first makes the process's window the focused one
  // and refuses, with the reason, when it cannot confirm that.
  virtual Result<void> postToProcess(pid_t pid, const InputEvent& event) = 0;

  // Into the system-wide stream: keys to whatever has focus, the pointer and
  // the wheel to whatever lies under it.
  virtual Result<void> postToSystem(const InputEvent& event) = 0;
  // The wait between synthesised events, so that the target takes each
  // before the next comes; a fake records it instead of waiting.
  virtual void pause(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace vexa::platform
