/*
 * Posts clicks, moves, drags and scrolls, and reads or writes the clipboard. Clicks, moves and
 * drags take coordinates relative to the target's window, so they first ask windowOrigin and post
 * nothing without an answer. Clicks and drags go to the process through postEvent, while moveMouse
 * and scroll use the system-wide stream. The clipboard methods are independent of all this and
 * check availability before anything else.
 */
#include <cmath>
#include <limits>

#include "ax/ax_action_performer.h"
#include "ax/ax_scanner.h"
#include "base/text.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace vexa {

using platform::AXPoint;
using platform::InputEvent;
using platform::InputEventType;
using platform::MouseButton;

namespace {

// Drags longer than this are refused: their step count would be absurd.
constexpr double kLongestDrag = 3600;

// Keeps the event types and the button together so that a press, its drags and its release always
// agree.
struct ButtonEvents {
  InputEventType down, up, dragged;
  MouseButton button;
};

// Only the exact lowercase "right" selects the right button; any other name, "Right" included,
// gives the left.
ButtonEvents buttonEvents(const std::string& name) {
  if (name == "right")
    return {InputEventType::rightMouseDown, InputEventType::rightMouseUp, InputEventType::rightMouseDragged,
            MouseButton::right};
  return {InputEventType::leftMouseDown, InputEventType::leftMouseUp, InputEventType::leftMouseDragged,
          MouseButton::left};
}

InputEvent mouseEvent(InputEventType type, AXPoint at, MouseButton button, uint64_t flags = 0) {
  InputEvent e;
  e.type = type;
  e.location = at;
  e.button = button;
  e.flags = flags;
  return e;
}

std::string noOrigin(pid_t pid) { return "cannot determine window position for pid " + std::to_string(pid); }

// Converts window coordinates to screen ones: (10, 20) in a window at (100, 50) becomes (110, 70).
AXPoint offset(AXPoint origin, int64_t x, int64_t y) {
  return {origin.x + static_cast<double>(x), origin.y + static_cast<double>(y)};
}

}  // namespace

// Tries the main window, then the focused one. Any failure along the way, from an unreadable
// attribute to a position that is not a point, moves on to the next candidate.
std::optional<AXPoint> AXActionPerformer::windowOrigin(pid_t pid) {
  auto app = platform::get<platform::Accessibility>()->applicationElement(pid);
  for (const char* attribute : {"AXMainWindow", "AXFocusedWindow"}) {
    platform::AXValue window;
    if (app->copyAttributeValue(attribute, window) != platform::AXError::success) continue;
    auto ref = std::get_if<platform::AXElementRef>(&window);
    // The value may hold another type or a null element, so both are ruled out before it is used.
    if (!ref || !*ref) continue;
    platform::AXValue position;
    if ((*ref)->copyAttributeValue("AXPosition", position) != platform::AXError::success) continue;
    if (auto point = std::get_if<AXPoint>(&position)) return *point;
  }
  return std::nullopt;
}

// Names are case-insensitive, unknown ones are ignored, and repeats change nothing because the
// flags are combined with OR. "Cmd" and "shift" give 0x120000.
uint64_t AXActionPerformer::mouseModifierFlags(const std::vector<std::string>& names) {
  uint64_t flags = 0;
  for (auto& raw : names) {
    std::string name = base::asciiLower(raw);
    if (name == "cmd" || name == "command" || name == "meta") flags |= platform::eventflag::command;
    if (name == "shift") flags |= platform::eventflag::shift;
    if (name == "alt" || name == "option") flags |= platform::eventflag::option;
    if (name == "ctrl" || name == "control") flags |= platform::eventflag::control;
  }
  return flags;
}

ActionError AXActionPerformer::click(int64_t x, int64_t y, pid_t pid, const std::string& button, int64_t count,
                                     const std::vector<std::string>& modifiers) {
  auto origin = windowOrigin(pid);
  if (!origin) return noOrigin(pid);
  AXPoint at = offset(*origin, x, y);
  auto events = buttonEvents(button);
  uint64_t flags = mouseModifierFlags(modifiers);
  auto poster = platform::get<platform::EventPoster>();

  if (poster->canCreateEvents()) {
    // The pointer is brought to the spot first, without modifier flags. With a count of 0 this is
    // the only event posted.
    if (auto error = postEvent(mouseEvent(InputEventType::mouseMoved, at, MouseButton::left), pid)) return error;
    pause(0.05);
  }
  for (int64_t i = 1; i <= count; ++i) {
    // Tested again in each round, so losing the ability to create events midway ends in an error.
    if (!poster->canCreateEvents()) return "failed to create mouse event";
    InputEvent down = mouseEvent(events.down, at, events.button, flags);
    InputEvent up = mouseEvent(events.up, at, events.button, flags);
    // The click state numbers the pairs: a double click is a pair marked 1 followed by a pair
    // marked 2, which sets it apart from two single clicks.
    down.clickState = up.clickState = i;
    if (auto error = postEvent(down, pid)) return error;
    pause(0.02);
    if (auto error = postEvent(up, pid)) return error;
    pause(0.05);
  }
  return std::nullopt;
}

ActionError AXActionPerformer::moveMouse(int64_t x, int64_t y, pid_t pid) {
  auto origin = windowOrigin(pid);
  if (!origin) return noOrigin(pid);
  auto poster = platform::get<platform::EventPoster>();
  if (!poster->canCreateEvents()) return "failed to create mouse move event";
  // Goes to the system stream; the process only supplies the window origin.
  auto posted = poster->postToSystem(mouseEvent(InputEventType::mouseMoved, offset(*origin, x, y), MouseButton::left));
  if (!posted) return posted.error();
  return std::nullopt;
}

ActionError AXActionPerformer::scroll(int64_t deltaY, int64_t deltaX) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // Must come before the casts below, which would otherwise change values beyond 32 bits, such as
  // 2 to the power of 40.
  if (deltaY < lo || deltaY > hi || deltaX < lo || deltaX > hi) return "scroll delta out of range";
  auto poster = platform::get<platform::EventPoster>();
  // A scroll needs no session, so this is where a missing display shows first.
  if (!poster->canCreateEvents())
    return "failed to create scroll event: no display to post it to. Scroll pages with web { action: \"scroll\" }.";
  InputEvent wheel;
  wheel.type = InputEventType::scrollWheel;
  wheel.wheelVertical = static_cast<int32_t>(deltaY);
  wheel.wheelHorizontal = static_cast<int32_t>(deltaX);
  auto posted = poster->postToSystem(wheel);
  if (!posted) return posted.error();
  return std::nullopt;
}

ActionError AXActionPerformer::drag(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY, pid_t pid,
                                    const std::string& button, const std::vector<std::string>& modifiers,
                                    double duration) {
  auto origin = windowOrigin(pid);
  if (!origin) return noOrigin(pid);
  // Rejects NaN and infinity as well as long drags, which keeps duration * 60 at 216000 or less
  // for the integer conversion below.
  if (!std::isfinite(duration) || duration > kLongestDrag) return "drag duration too long";
  AXPoint start = offset(*origin, fromX, fromY), end = offset(*origin, toX, toY);
  auto events = buttonEvents(button);
  uint64_t flags = mouseModifierFlags(modifiers);
  auto poster = platform::get<platform::EventPoster>();

  // The pause is made only when the activation is reported as done.
  if (platform::get<platform::Workspace>()->activate(pid)) pause(0.1);
  if (poster->canCreateEvents()) {
    if (auto error = postEvent(mouseEvent(InputEventType::mouseMoved, start, MouseButton::left), pid)) return error;
    pause(0.05);
  }
  if (!poster->canCreateEvents()) return "failed to create drag event";
  if (auto error = postEvent(mouseEvent(events.down, start, events.button, flags), pid)) return error;

  // Sixty steps per second, but at least ten: 0.1 s gives 6, raised to 10, and 1 s gives 60.
  int64_t steps = std::max<int64_t>(10, static_cast<int64_t>(duration * 60));
  for (int64_t i = 1; i <= steps; ++i) {
    // Runs from 1/steps to exactly 1, so the first drag event has already left the start and the
    // last lies on the end. Computing each point from the start avoids adding up rounding errors.
    double t = static_cast<double>(i) / static_cast<double>(steps);
    AXPoint at{start.x + (end.x - start.x) * t, start.y + (end.y - start.y) * t};
    if (auto error = postEvent(mouseEvent(events.dragged, at, events.button, flags), pid)) {
      // The release happens where the drag failed, and its own outcome is dropped so that the
      // first error is the one returned.
      postEvent(mouseEvent(events.up, at, events.button, flags), pid);  // never leave the button held
      return error;
    }
    // The pauses of all steps add up to the requested duration.
    pause(duration / static_cast<double>(steps));
  }
  postEvent(mouseEvent(events.up, end, events.button, flags), pid);
  return std::nullopt;
}

Result<std::string> AXActionPerformer::getClipboard() {
  auto clipboard = platform::get<platform::Clipboard>();
  if (!clipboard->available()) return Error{platform::kClipboardUnavailable};
  // A clipboard without text reads as an empty string; only an unavailable one is an error.
  return clipboard->text().value_or("");
}

ActionError AXActionPerformer::setClipboard(const std::string& text) {
  auto clipboard = platform::get<platform::Clipboard>();
  if (!clipboard->available()) return platform::kClipboardUnavailable;
  // The old content is cleared before the text is written, and only once the clipboard is known to
  // be available.
  clipboard->clear();
  if (!clipboard->setText(text)) return platform::kClipboardRefused;
  return std::nullopt;
}

}  // namespace vexa
