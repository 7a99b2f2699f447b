/*
 * Starts a session on an application: checks access, finds or launches the target, raises it if
 * asked, waits for a window, then attaches and scans. Each step that fails returns a JSON error at
 * once, so later steps may rely on the earlier ones. Session state is touched only inside onQueue,
 * near the end, which leaves the waits and the flow recording outside it. Electron applications
 * take a separate path through the browser side.
 */
#include <chrono>
#include <thread>

#include "ax/session_manager.h"
#include "base/log.h"
#include "platform/platform.h"

namespace vexa {

namespace {

// Used up in steps of about 100 ms by the polling loop in startSession.
constexpr auto kWindowWait = std::chrono::milliseconds(2500);
// How long a busy accessibility service is waited for before the start gives up.
constexpr auto kBusyWait = std::chrono::seconds(10);

// Gives error sentences a word to use when the name is missing or empty; appKeys reports "" for a
// missing name instead.
std::string nameOf(const RunningApplication& app) {
  return app.localizedName && !app.localizedName->empty() ? *app.localizedName : "app";
}

json appKeys(json result, const RunningApplication& app) {
  result["app"] = app.localizedName.value_or("");
  result["bundle_id"] = app.bundleIdentifier.value_or("");
  return result;
}

bool hasWindow(pid_t pid) {
  auto app = platform::get<platform::Accessibility>()->applicationElement(pid);
  return !AXScanner::elementListAttribute(app, "AXWindows").empty();
}

}  // namespace

// An empty result means the start may go on. Permission is checked first, so a denied process does
// not sit through the busy wait.
std::optional<json> SessionManager::accessibilityRefusal() {
  auto accessibility = platform::get<platform::Accessibility>();
  if (!accessibility->isProcessTrusted())
    return json{{"error", "Accessibility permission denied"}, {"hint", accessibility->trustHint()}};
  if (!accessibility->answersWithin(kBusyWait))
    return json{{"error", "The accessibility service is busy: it did not answer within 10 s"},
                {"hint", "Nothing was refused: the desktop is too busy to answer now. Try again in a moment."}};
  return std::nullopt;
}

json SessionManager::startSession(const std::optional<std::string>& appName, const std::optional<std::string>& bundleId,
                                  bool activate, bool /*confirmChromeTakeover: accepted, changes nothing*/) {
  if (auto refused = accessibilityRefusal()) return *refused;

  // Taken before any launch; the same list serves the search and the error text that names the
  // running applications.
  auto candidates = runningAppsWithWindows();

  // Returns before activation, scanning and flow recording, so none of the code below runs for an
  // Electron application.
  if (auto resolved = resolveBundleId(bundleId, appName); resolved && isElectronApp(resolved))
    return browsers().attachElectron(*resolved, appName);

  if (!appName && !bundleId) return {{"error", "provide app_name or bundle_id"}};
  auto target = findRunningApp(candidates, bundleId, appName);

  if (!target)
    if (auto installed = appForLaunch(bundleId, appName)) target = launchAndWait(*installed, activate, bundleId, appName);

  if (!target) {
    // The bundle id wins when both are given. An empty one still counts as given and is quoted as
    // ''.
    std::string label = bundleId ? *bundleId : appName ? *appName : "unknown";
    return {{"error", "app not found and could not auto-launch '" + label + "'. Running apps: " +
                          runningAppNames(candidates)}};
  }

  auto workspace = platform::get<platform::Workspace>();
  if (activate) {
    workspace->activate(target->processIdentifier);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // for the window manager to raise it
    // The request to activate is not taken as success; the front application is compared by pid.
    // Failing here leaves an earlier session's target in place.
    auto front = workspace->frontmostApplication();
    if (!front || front->processIdentifier != target->processIdentifier)
      return appKeys({{"error", "failed to activate " + nameOf(*target) +
                                    " — another app held focus. Retry, or pass `activate: false` to attach for "
                                    "read-only observation (system.* input won't reach it)."}},
                     *target);
  }

  // Without activation the window check is skipped, and an application with no window goes
  // straight on to the scan.
  bool shown = true;
  if (activate) {
    shown = false;
    auto deadline = std::chrono::steady_clock::now() + kWindowWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((shown = hasWindow(target->processIdentifier))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!shown) {
    // Attached all the same, so that a rescan finds the window once it opens.
    onQueue([&](State& s) {
      s.targetApp = target;
      s.scanner = std::make_unique<AXScanner>(target->processIdentifier);
    });
    return appKeys({{"error", nameOf(*target) +
                                  " is running but has no open window. Open a window (Ctrl+N, click its "
                                  "launcher, or pick from the app menu) and retry."},
                    {"hint", "Some apps (WhatsApp, Mail, Messages) keep the process alive when you close the "
                             "last window. AX has nothing to scan until a window is open."}},
                   *target);
  }

  // Carries the count out with the report, so the log line need not enter the queue again.
  struct Started {
    json report;
    size_t elementCount = 0;
  };
  // Attaching, scanning and storing the baseline happen in one visit, so the report matches the
  // stored scan. It calls the OnQueue variant because it is already inside.
  Started started = onQueue([&](State& s) {
    s.targetApp = target;
    s.scanner = std::make_unique<AXScanner>(target->processIdentifier);
    s.axObserver = std::make_shared<AXObserverBridge>(target->processIdentifier);
    s.axObserver->start();
    s.lastScan = s.scanner->scan();
    return Started{scanJSONOnQueue(s, *s.lastScan, *target), s.lastScan->elements.size()};
  });

  Log::info("session", "Started session: " + target->localizedName.value_or("?") + " (pid " +
                           std::to_string(target->processIdentifier) + ", " + std::to_string(started.elementCount) +
                           " elements, activated=" + (activate ? "true" : "false") + ")");
  // Recording is optional: with no recorder set, the session starts all the same.
  if (auto* flows = flows_.load())
    flows->beginRecording(target->localizedName.value_or(""), target->bundleIdentifier, std::nullopt, {});
  return started.report;
}

}  // namespace vexa
