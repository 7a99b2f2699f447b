#include "ui/launch_at_login.h"

#include "base/log.h"
#include "base/user_defaults.h"
#include "platform/login_items.h"
#include "platform/platform.h"

namespace vexa::LaunchAtLogin {

bool isEnabled() { return platform::get<platform::LoginItems>()->isEnabled(); }

bool requiresApproval() { return platform::get<platform::LoginItems>()->requiresApproval(); }

bool setEnabled(bool enabled) {
  auto result = platform::get<platform::LoginItems>()->setEnabled(enabled);
  if (!result) {
    Log::error("app", "Launch at login toggle failed: " + result.error());
    return false;
  }
  Log::info("app", std::string("Launch at login: ") + (enabled ? "enabled" : "disabled"));
  return true;
}

void toggle() {
  bool wasEnabled = isEnabled();
  setEnabled(!wasEnabled);
  if (!wasEnabled && requiresApproval()) {
    if (auto opened = platform::get<platform::LoginItems>()->openSystemSettings(); !opened)
      Log::error("app", "Launch at login: " + opened.error());
  }
}

void promptIfNeeded(const std::function<bool()>& askUser) {
  auto& defaults = base::UserDefaults::standard();
  if (defaults.value("vexa_launch_at_login_prompted")) return;
  bool wanted = askUser();
  defaults.set("vexa_launch_at_login_prompted", true);
  if (!wanted) return;
  if (!setEnabled(true) || requiresApproval()) {
    if (auto opened = platform::get<platform::LoginItems>()->openSystemSettings(); !opened)
      Log::error("app", "Launch at login: " + opened.error());
  }
}

}  // namespace vexa::LaunchAtLogin
