#include "ax/ax_action_performer.h"
#include "ax/session_manager.h"
#include "ax/session_seams.h"

namespace vexa {

namespace {

constexpr auto kSettleWait = std::chrono::milliseconds(300);

json errorResult(const std::string& text) { return {{"error", text}}; }

}  // namespace

json SessionManager::getPageInfo() {
  return withLock([&] {
    if (!scanner || !targetApp) return errorResult("no active session. Call session_start first.");
    lastScan = scanner->scan();
    return scanJSON(*lastScan, *targetApp);
  });
}

json SessionManager::scanWebArea() {
  return withLock([&] {
    if (!scanner || !targetApp) return errorResult("no active session. Call session_start first.");
    lastScan = scanner->scanWebOnly();
    return scanJSON(*lastScan, *targetApp);
  });
}

json SessionManager::currentScanInfo() {
  return withLock([&] {
    if (lastScan && targetApp) return scanJSON(*lastScan, *targetApp);
    return getPageInfo();
  });
}

json SessionManager::rescanWithDiff() {
  return withLock([&] {
    if (!scanner || !targetApp) return errorResult("no active session");
    lastScan = scanner->scan();
    return diffScans(*lastScan);
  });
}

json SessionManager::performElementAction(const std::string& toolName, const json& arguments) {
  return withLock([&]() -> json {
    if (!scanner || !targetApp || !lastScan) return errorResult("no active session");
    const AXElement* element = nullptr;
    for (auto& e : lastScan->elements)
      if (e.toolName == toolName) {
        element = &e;
        break;
      }
    if (!element) return errorResult("element '" + toolName + "' not found. Call get_page_info to refresh.");

    std::optional<std::string> valueText;
    if (arguments.is_object() && arguments.contains("value")) {
      auto& v = arguments["value"];
      valueText = v.is_string() ? v.get<std::string>() : v.dump();
    }
    std::optional<std::string> warning;
    if (valueText && !valueText->empty() && element->toolPrefix == "open")
      warning = "'" + toolName +
                "' is an open_ action (popup/combobox opener) — passed 'value' was ignored. If this element is "
                "actually a text input, call a fill_ tool instead, or re-scan and look for a fill_ variant.";

    AXElement acted = *element;  // the scan below replaces lastScan
    if (auto failure = AXActionPerformer::performElementAction(acted, arguments)) return errorResult(*failure);
    if (axObserver) axObserver->waitForChange(kSettleWait);

    lastScan = scanner->scan();
    ordered_json context;
    json names = json::array();
    for (auto& e : lastScan->elements) names.push_back(e.toolName);
    context["availableTools"] = names;
    context["toolCount"] = names.size();
    // Text typed into a password field never reaches the flow store.
    json recorded = arguments;
    if (acted.role == "AXSecureTextField" && recorded.is_object() && recorded.contains("value"))
      recorded["value"] = "[REDACTED:secure_field]";
    seams::recordStep(toolName, recorded, lastScan->windowTitle, static_cast<int>(lastScan->elements.size()),
                      context.dump());

    json report = diffScans(*lastScan);
    if (warning) report["warning"] = *warning;
    return report;
  });
}

}  // namespace vexa
