/*
 * Carries out a tool call on one accessibility element, choosing the action from the element's
 * tool prefix. Accessibility calls come first; click and select alone fall back to a synthesized
 * mouse click, which needs the element's centre and brings the owning application forward when its
 * process is known. An empty ActionError means success, otherwise it holds the failure text. Waits
 * go through pause(), which hands them to the EventPoster when one is installed.
 */
#include <chrono>
#include <thread>

#include "ax/ax_action_performer.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace vexa {

using platform::AXError;
using platform::AXElementRef;
using platform::AXValue;

namespace {

std::string codeText(AXError rc) { return std::to_string(platform::code(rc)); }

// The press chain: the element's own actions first, a real click last.
ActionError press(const AXElement& element) {
  auto& ref = element.elementRef;
  // The result of selecting the row is ignored, since a press or open may still work. If both
  // fail, the general chain below runs and tries AXPress a second time.
  if (element.role == "AXRow") {
    ref->setAttributeValue("AXSelected", true);
    if (ref->performAction("AXPress") == AXError::success) return std::nullopt;
    if (ref->performAction("AXOpen") == AXError::success) return std::nullopt;
  }
  for (const char* action : {"AXPress", "AXShowDefaultUI", "AXConfirm"})
    if (ref->performAction(action) == AXError::success) return std::nullopt;
  return AXActionPerformer::mouseClickElement(ref);
}

ActionError writeText(const AXElementRef& ref, const std::string& text) {
  AXError rc = ref->setAttributeValue("AXValue", text);
  if (rc != AXError::success) return "AXSetValue failed: " + codeText(rc) + ". Try type_text instead.";
  return std::nullopt;
}

}  // namespace

void AXActionPerformer::pause(double seconds) {
  if (platform::isInstalled<platform::EventPoster>()) return platform::get<platform::EventPoster>()->pause(seconds);
  // Without an installed poster the thread really sleeps; zero or a negative time returns at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ActionError AXActionPerformer::performElementAction(const AXElement& element, const json& arguments) {
  const std::string& prefix = element.toolPrefix;
  auto& ref = element.elementRef;
  // Null when the arguments are no object or lack the key. A JSON null under that key still counts
  // as a value.
  const json* value = arguments.is_object() && arguments.contains("value") ? &arguments["value"] : nullptr;

  if (prefix == "click" || prefix == "select") return press(element);

  if (prefix == "fill" || prefix == "append") {
    // Checked before the focus changes, so a refused call leaves the element untouched.
    if (!value || !value->is_string()) return "missing 'value' argument";
    std::string text = value->get<std::string>();
    ref->setAttributeValue("AXFocused", true);
    pause(0.1);
    // A current value that cannot be read or is not text counts as empty, and the new text is then
    // written alone. Otherwise a line feed joins the two: "abc" and "def" become "abc\ndef".
    if (prefix == "append") {
      AXValue current;
      std::string existing;
      if (ref->copyAttributeValue("AXValue", current) == AXError::success)
        if (auto s = std::get_if<std::string>(&current)) existing = *s;
      if (!existing.empty()) text = existing + "\n" + text;
    }
    return writeText(ref, text);
  }

  // A failed press is reported with its code and is not followed by a mouse click, unlike click
  // and select.
  if (prefix == "toggle" || prefix == "open") {
    AXError rc = ref->performAction("AXPress");
    if (rc != AXError::success) return "AXPress failed: " + codeText(rc);
    return std::nullopt;
  }

  if (prefix == "set") {
    if (!value) return "missing 'value' argument";
    // The JSON type picks the type that is written. Numbers go out as doubles, so 3 is written as
    // 3.0.
    AXValue v;
    if (value->is_string())
      v = value->get<std::string>();
    else if (value->is_boolean())
      v = value->get<bool>();
    else if (value->is_number())
      v = value->get<double>();
    else
      v = *value;
    AXError rc = ref->setAttributeValue("AXValue", v);
    if (rc != AXError::success) return "AXSetValue failed: " + codeText(rc);
    return std::nullopt;
  }

  return "unknown action prefix: " + prefix;
}

std::optional<platform::AXPoint> AXActionPerformer::elementCenter(const AXElementRef& element) {
  AXValue position, size;
  if (element->copyAttributeValue("AXPosition", position) != AXError::success) return std::nullopt;
  if (element->copyAttributeValue("AXSize", size) != AXError::success) return std::nullopt;
  auto p = std::get_if<platform::AXPoint>(&position);
  auto s = std::get_if<platform::AXSize>(&size);
  if (!p || !s) return std::nullopt;
  // The position is the top-left corner: x 10 with width 40 gives a centre of 30.
  return platform::AXPoint{p->x + s->width / 2, p->y + s->height / 2};
}

std::optional<pid_t> AXActionPerformer::elementPid(const AXElementRef& element) {
  pid_t pid = 0;
  if (element->getPid(pid) != AXError::success) return std::nullopt;
  return pid;
}

ActionError AXActionPerformer::mouseClickElement(const AXElementRef& element) {
  // Scrolling is tried just when no centre can be read; an element that has one is clicked where
  // it stands.
  if (!elementCenter(element)) {
    element->performAction("AXScrollToVisible");
    pause(0.3);
  }
  if (auto pid = elementPid(element)) {
    platform::get<platform::Workspace>()->activate(*pid);
    pause(0.15);
  }
  // Read again after the scroll and the activation, as either can move the element or make its
  // position readable.
  auto center = elementCenter(element);
  if (!center) return "Cannot get element position/size (even after scroll + activate)";

  auto poster = platform::get<platform::EventPoster>();
  if (!poster->canCreateEvents()) return "Failed to create mouse event";
  platform::InputEvent down;
  down.type = platform::InputEventType::leftMouseDown;
  down.location = *center;
  down.clickState = 1;
  platform::InputEvent up = down;
  up.type = platform::InputEventType::leftMouseUp;
  // If the button-down event cannot be posted, the function returns here and no button-up follows.
  if (auto posted = poster->postToSystem(down); !posted) return posted.error();
  pause(0.02);
  if (auto posted = poster->postToSystem(up); !posted) return posted.error();
  return std::nullopt;
}

}  // namespace vexa
