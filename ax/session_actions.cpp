/*
 * Scans the attached application and acts on its elements. Each scan replaces lastScan, whose tool
 * names performElementAction looks up, so a scan has to come before an action. Session state is
 * touched only inside onQueue; an action uses two such steps, lookup and rescan, with the acting
 * and waiting between them on the caller's thread.
 */
#include "ax/ax_action_performer.h"
#include "ax/session_manager.h"
#include "base/error_result.h"

namespace vexa {

namespace {

constexpr auto kSettleWait = std::chrono::milliseconds(300);

}  // namespace

// Must be called from a task already on the queue, as getPageInfo and currentScanInfo do.
json SessionManager::getPageInfoOnQueue(State& s) {
  // A web session never attaches an application: starting again would not help.
  if (!s.targetApp && (s.chromeSessionActive || s.safariTabURL))
    return base::error("the current session is a web session: use `web` actions (scan, content) for its page");
  if (!s.scanner || !s.targetApp) return base::error("no active session. Call session_start first.");
  s.lastScan = s.scanner->scan();
  return scanJSONOnQueue(s, *s.lastScan, *s.targetApp);
}

json SessionManager::getPageInfo() {
  return onQueue([&](State& s) { return getPageInfoOnQueue(s); });
}

json SessionManager::scanWebArea() {
  return onQueue([&](State& s) {
    if (!s.scanner || !s.targetApp) return base::error("no active session. Call session_start first.");
    s.lastScan = s.scanner->scanWebOnly();
    return scanJSONOnQueue(s, *s.lastScan, *s.targetApp);
  });
}

json SessionManager::currentScanInfo() {
  // Reports the stored scan again without making a new one; only when there is no scan or no
  // application does getPageInfoOnQueue supply a fresh scan or the error.
  return onQueue([&](State& s) {
    if (s.lastScan && s.targetApp) return scanJSONOnQueue(s, *s.lastScan, *s.targetApp);
    return getPageInfoOnQueue(s);
  });
}

json SessionManager::rescanWithDiff() {
  return onQueue([&](State& s) {
    if (!s.scanner || !s.targetApp) return base::error("no active session");
    s.lastScan = s.scanner->scan();
    return diffScansOnQueue(s, *s.lastScan);
  });
}

json SessionManager::performElementAction(const std::string& toolName, const json& arguments) {
  // The element of the last scan, and the observer to wait on after acting.
  struct Found {
    std::optional<json> error;
    AXElement element;
    std::shared_ptr<AXObserverBridge> observer;
  };
  // The element is copied and the observer shared, because another task may replace lastScan or
  // end the session once this one returns.
  Found found = onQueue([&](State& s) -> Found {
    if (!s.scanner || !s.targetApp || !s.lastScan) return {base::error("no active session"), {}, {}};
    for (auto& e : s.lastScan->elements)
      if (e.toolName == toolName) return {std::nullopt, e, s.axObserver};
    return {base::error("element '" + toolName + "' not found. Call get_page_info to refresh."), {}, {}};
  });
  if (found.error) return *found.error;
  const AXElement& acted = found.element;

  std::optional<std::string> valueText;
  if (arguments.is_object() && arguments.contains("value")) {
    auto& v = arguments["value"];
    // A string is taken as it is and other JSON is written out, so 5 becomes "5". The text only
    // decides on the warning; the action gets the original arguments.
    valueText = v.is_string() ? v.get<std::string>() : v.dump();
  }
  std::optional<std::string> warning;
  if (valueText && !valueText->empty() && acted.toolPrefix == "open")
    warning = "'" + toolName +
              "' is an open_ action (popup/combobox opener) — passed 'value' was ignored. If this element is "
              "actually a text input, call a fill_ tool instead, or re-scan and look for a fill_ variant.";

  // Acting and settling happen off the queue: they wait on the other application.
  if (auto failure = AXActionPerformer::performElementAction(acted, arguments)) return base::error(*failure);
  // A failed action has returned by now, so it is neither rescanned nor recorded.
  if (found.observer) found.observer->waitForChange(kSettleWait);

  struct Rescanned {
    json report;
    std::string windowTitle;
    int elementCount = 0;
    std::string context;
  };
  auto rescanned = onQueue([&](State& s) -> std::optional<Rescanned> {
    if (!s.scanner || !s.targetApp) return std::nullopt;  // ended while the action ran
    s.lastScan = s.scanner->scan();
    ordered_json context;
    json names = json::array();
    for (auto& e : s.lastScan->elements) names.push_back(e.toolName);
    context["availableTools"] = names;
    context["toolCount"] = names.size();
    // The diff is made in the same task as the scan, so no other task can move the baseline in
    // between.
    return Rescanned{diffScansOnQueue(s, *s.lastScan), s.lastScan->windowTitle,
                     static_cast<int>(s.lastScan->elements.size()), context.dump()};
  });
  if (!rescanned) return base::error("no active session");

  // Text typed into a password field never reaches the flow store.
  json recorded = arguments;
  if (acted.role == "AXSecureTextField" && recorded.is_object() && recorded.contains("value"))
    recorded["value"] = "[REDACTED:secure_field]";
  recordFlowStep(toolName, recorded, rescanned->windowTitle, rescanned->elementCount, rescanned->context);

  // Added after recording, so the warning reaches the caller but not the flow step.
  if (warning) rescanned->report["warning"] = *warning;
  return rescanned->report;
}

}  // namespace vexa
