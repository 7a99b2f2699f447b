#pragma once
#include "platform/login_items.h"

namespace vexa::platform {

class FakeLoginItems : public LoginItems {
 public:
  bool isEnabled() override { return enabled; }
  bool requiresApproval() override { return approvalNeeded; }
  Result<void> setEnabled(bool value) override {
    ++setCalls;
    if (failSet) return Error{"refused"};
    enabled = value;
    return {};
  }
  Result<void> openSystemSettings() override {
    ++settingsOpened;
    return {};
  }

  bool enabled = false;
  bool approvalNeeded = false;
  bool failSet = false;
  int setCalls = 0;
  int settingsOpened = 0;
};

}  // namespace vexa::platform
