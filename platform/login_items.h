#pragma once
// Starting Vexa when the user logs in.
#include "base/result.h"

namespace vexa::platform {

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual bool isEnabled() = 0;
  // Whether the system waits for the user to approve the registration.
  virtual bool requiresApproval() = 0;
  virtual Result<void> setEnabled(bool enabled) = 0;
  // Shows the system's own list of login items, where there is one.
  virtual Result<void> openSystemSettings() = 0;
};

}  // namespace vexa::platform
