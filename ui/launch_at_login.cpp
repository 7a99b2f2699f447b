/*
 * Switches the platform's login item on or off and makes the one-time offer to do so. The state is
 * read from the backend each time instead of being kept here; only the prompted flag is stored, in
 * the user defaults. Both toggle and the prompt go through setEnabled and then read the status
 * again, because a registration can succeed and still wait for approval.
 */
#include "ui/launch_at_login.h"

#include "base/log.h"
#include "base/user_defaults.h"
#include "platform/login_items.h"
#include "platform/platform.h"

namespace vexa::LaunchAtLogin {
namespace {

using platform::LoginItemStatus;

LoginItemStatus status() { return platform::get<platform::LoginItems>()->status(); }

// Linux has no list of login items to show; the backend's answer names the
// autostart folder instead.
void openSystemSettings() {
  if (auto opened = platform::get<platform::LoginItems>()->openSystemSettings(); !opened)
    Log::info("app", "Launch at login: " + opened.error());
}

}  // namespace

bool isEnabled() { return status() == LoginItemStatus::enabled; }

bool requiresApproval() { return status() == LoginItemStatus::requiresApproval; }

bool setEnabled(bool enabled) {
  auto items = platform::get<platform::LoginItems>();
  bool registered = items->status() == LoginItemStatus::enabled;
  // Stays a success when neither branch below runs, so asking for the state already in place
  // answers true.
  Result<void> changed;
  if (enabled && !registered) changed = items->registerItem();
  if (!enabled && registered) changed = items->unregisterItem();
  if (!changed) {
    Log::info("app", "Launch at login toggle failed: " + changed.error());
    return false;
  }
  Log::info("app", std::string("Launch at login: ") + (enabled ? "enabled" : "disabled"));
  return true;
}

void markPrompted() { base::UserDefaults::standard().set(promptedKey, true); }

void toggle() {
  bool wasEnabled = isEnabled();
  setEnabled(!wasEnabled);
  // A pending approval does not count as enabled, so toggling in that state registers again and
  // opens the list.
  if (!wasEnabled && requiresApproval()) openSystemSettings();
}

void promptIfNeeded(AlertPresenter& presenter) {
  if (base::UserDefaults::standard().boolean(promptedKey)) return;
  if (!presenter.canPresent()) return;
  int answer = presenter.runModal({"Start Vexa at login?",
                                   "Vexa runs in the system tray and exposes your desktop to MCP clients. "
                                   "Launching it at login keeps the bridge always available.",
                                   {"Start at Login", "Not Now"}});
  // Marked before the answer is looked at, so "Not Now" and a failed registration use up the offer
  // too.
  markPrompted();
  if (answer != 0) return;
  if (!setEnabled(true) || requiresApproval()) openSystemSettings();
}

}  // namespace vexa::LaunchAtLogin
