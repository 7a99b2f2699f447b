/*
 * Holds a login item's status in memory, where registering and unregistering change it unless
 * `failSet` makes both refuse. A test steers the outcome through the public fields and reads the
 * call counters afterwards.
 */
#pragma once
#include "platform/login_items.h"

namespace vexa::platform {

class FakeLoginItems : public LoginItems {
 public:
  LoginItemStatus status() override { return state; }
  Result<void> registerItem() override {
    ++registerCalls;
    // The call is already counted here, and a refusal leaves `state` unchanged.
    if (failSet) return Error{"refused"};
    state = approvalNeeded ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
    return {};
  }
  Result<void> unregisterItem() override {
    ++unregisterCalls;
    if (failSet) return Error{"refused"};
    state = LoginItemStatus::notRegistered;
    return {};
  }
  Result<void> openSystemSettings() override {
    ++settingsOpened;
    return {};
  }

  LoginItemStatus state = LoginItemStatus::notRegistered;
  bool approvalNeeded = false;  // a registration then waits for the user
  bool failSet = false;
  int registerCalls = 0;
  int unregisterCalls = 0;
  int settingsOpened = 0;
};

}  // namespace vexa::platform
