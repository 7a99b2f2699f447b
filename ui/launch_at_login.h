#pragma once
// Starting Vexa at login, and the one-time offer to turn it on.
#include <functional>

namespace vexa::LaunchAtLogin {

bool isEnabled();
bool requiresApproval();
// Logs the outcome; answers whether it succeeded.
bool setEnabled(bool enabled);

// Turns it off when it is on, else on; turning it on where the system wants
// the user's approval opens the system's list of login items.
void toggle();

// Only until the user has answered once: `askUser` poses the question
// ("Start at Login" answers true, "Not Now" false).
void promptIfNeeded(const std::function<bool()>& askUser);

}  // namespace vexa::LaunchAtLogin
