#pragma once
// Starting Vexa when the user logs in.
#include "base/result.h"

namespace vexa::platform {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  // Read anew on every call: the user may change it outside Vexa.
  virtual LoginItemStatus status() = 0;
  virtual Result<void> registerItem() = 0;
  virtual Result<void> unregisterItem() = 0;
  // Shows the system's own list of login items, where there is one.
  virtual Result<void> openSystemSettings() = 0;
};

}  // namespace vexa::platform
