#pragma once
// Stateless operations on live elements and native input: element actions
// with fallbacks, keys, mouse, scroll, clipboard, menus and windows. Each
// answers an optional error text; none means success.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "ax/scan_records.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/input.h"

namespace vexa {

using ActionError = std::optional<std::string>;

class AXActionPerformer {
 public:
  // Element actions.
  static ActionError performElementAction(const AXElement& element, const json& arguments);
  static ActionError mouseClickElement(const platform::AXElementRef& element);
  static std::optional<platform::AXPoint> elementCenter(const platform::AXElementRef& element);
  static std::optional<pid_t> elementPid(const platform::AXElementRef& element);

  // Keyboard.
  static ActionError typeText(const std::string& text, pid_t pid);
  static ActionError pressKey(const std::string& combination, pid_t pid);
  static std::optional<uint16_t> keyCode(const std::string& name);
  static ActionError postEvent(const platform::InputEvent& event, pid_t pid);

  // Mouse and clipboard.
  static std::optional<platform::AXPoint> windowOrigin(pid_t pid);
  static uint64_t mouseModifierFlags(const std::vector<std::string>& names);
  static ActionError click(int64_t x, int64_t y, pid_t pid, const std::string& button, int64_t count,
                           const std::vector<std::string>& modifiers);
  static ActionError moveMouse(int64_t x, int64_t y, pid_t pid);
  static ActionError scroll(int64_t deltaY, int64_t deltaX);
  static ActionError drag(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY, pid_t pid,
                          const std::string& button, const std::vector<std::string>& modifiers, double duration);
  // The clipboard's text, the empty text when it holds none.
  static Result<std::string> getClipboard();
  static ActionError setClipboard(const std::string& text);

  // Menus.
  static json listMenus(pid_t pid, const std::vector<std::string>& path);
  static ActionError clickMenu(pid_t pid, const std::vector<std::string>& path);
  static ActionError hoverMenu(pid_t pid, const std::vector<std::string>& path);
  static std::string normalizeMenuTitle(const std::string& title);
  static platform::AXElementRef matchMenuChild(const std::vector<platform::AXElementRef>& children,
                                               const std::string& name);
  static platform::AXElementRef findMenuByPath(const platform::AXElementRef& menuBar,
                                               const std::vector<std::string>& path);
  static std::vector<std::string> menuItemTitles(const platform::AXElementRef& element);
  static std::optional<std::vector<std::string>> resolveMenuPath(pid_t pid, const std::vector<std::string>& path);

  // Windows.
  static json listWindows(pid_t pid);
  static json windowRow(const platform::AXElementRef& window, int64_t index);
  static ActionError setWindowFrame(pid_t pid, std::optional<int64_t> x, std::optional<int64_t> y,
                                    std::optional<int64_t> width, std::optional<int64_t> height);

  // Every pause between synthesised events goes through here, to the
  // installed event poster (platform/input.h).
  static void pause(double seconds);
};

}  // namespace vexa
