#pragma once
// Starting Vexa at login, and the one-time offer to turn it on.
#include "ui/alert_presenter.h"

namespace vexa::LaunchAtLogin {

inline constexpr const char* promptedKey = "vexa_launch_at_login_prompted";

bool isEnabled();
bool requiresApproval();
// Logs the outcome; answers whether it succeeded (also when nothing had to
// change).
bool setEnabled(bool enabled);
// Once set, the offer is never made again.
void markPrompted();

// The status menu's item: turns it off when it is on, else on; turning it on
// where the system wants the user's approval opens the system's list.
void toggle();

// Asks once whether Vexa should start at login. Where nobody can see the
// question it is left for a later launch.
void promptIfNeeded(AlertPresenter& presenter);

}  // namespace vexa::LaunchAtLogin
