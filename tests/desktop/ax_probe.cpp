/*
 * Helps desktop tests bring up a private desktop, wait for a process's window and print what
 * accessibility reports about it. Element reads go through AXScanner and the installed
 * platform::Accessibility backend, so startAccessibleDesktop() or another install has to come
 * before waitForWindow(). Waiting is done by polling in eventually().
 */
#include "tests/desktop/ax_probe.h"

#include <thread>

#include "ax/ax_scanner.h"
#include "ax/session_manager.h"
#include "base/log.h"
#include "platform/linux/atspi_accessibility.h"
#include "platform/platform.h"

namespace vexa::testing {

using platform::AXElementRef;

Result<std::unique_ptr<DesktopSession>> startAccessibleDesktop(const ScopedTempHome& home) {
  Log::setLogFilePathForTesting((home.path() / "vexa.log").string());
  auto desktop = DesktopSession::start();
  // The backend is installed only once the desktop runs; a failed start goes back to the caller as
  // it is.
  if (desktop) platform::install<platform::Accessibility>(std::make_shared<platform::atspi::AtspiAccessibility>());
  return desktop;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline, so a change during the final sleep still counts and a zero
  // limit still tests once.
  return condition();
}

AXElementRef waitForWindow(pid_t pid, std::chrono::milliseconds limit) {
  AXElementRef window;
  // The result is not needed, since window itself is null if none appeared in time. Each round
  // asks for the application afresh, because the process may not have been there before.
  eventually(
      [&] {
        auto app = platform::get<platform::Accessibility>()->applicationElement(pid);
        window = AXScanner::elementAttribute(app, "AXFocusedWindow");
        if (!window) {
          auto windows = AXScanner::elementListAttribute(app, "AXWindows");
          if (!windows.empty()) window = windows.front();
        }
        return window != nullptr;
      },
      limit);
  return window;
}

namespace {

// Writes one node and then its children, two spaces deeper per level. An enabled button titled OK
// at depth 1, with no other text or value and the action AXPress, gives "  AXButton Title='OK'
// [AXPress]"; the + 2 cuts the AX from the attribute's name.
void dumpNode(const AXElementRef& node, int depth, int maxDepth, std::string& out) {
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  out += AXScanner::stringAttribute(node, "AXRole").value_or("?");
  if (auto subrole = AXScanner::stringAttribute(node, "AXSubrole")) out += "/" + *subrole;
  for (const char* attribute : {"AXTitle", "AXDescription", "AXIdentifier", "AXPlaceholderValue"}) {
    auto text = AXScanner::stringAttribute(node, attribute);
    if (text && !text->empty()) out += std::string(" ") + (attribute + 2) + "='" + *text + "'";
  }
  if (auto value = AXScanner::valueAttribute(node)) out += " value='" + *value + "'";
  if (!AXScanner::boolAttribute(node, "AXEnabled")) out += " disabled";
  std::vector<std::string> actions;
  if (node->copyActionNames(actions) == platform::AXError::success && !actions.empty()) {
    out += " [";
    for (size_t i = 0; i < actions.size(); ++i) out += (i ? "," : "") + actions[i];
    out += "]";
  }
  out += "\n";
  // A node at maxDepth is still printed, but its children are not, which also bounds the
  // recursion.
  if (depth >= maxDepth) return;
  for (auto& child : AXScanner::children(node)) dumpNode(child, depth + 1, maxDepth, out);
}

}  // namespace

std::string dumpTree(const AXElementRef& root, int maxDepth) {
  std::string out;
  if (root) dumpNode(root, 0, maxDepth, out);
  return out;
}

json scanReport(const ScanResult& scan, pid_t pid, const std::string& name) {
  platform::RunningApplication app;
  app.processIdentifier = pid;
  app.localizedName = name;
  return SessionManager().scanJSON(scan, app);
}

}  // namespace vexa::testing
