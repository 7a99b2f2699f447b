#pragma once
// logind's idle and sleep inhibitor, held by a systemd-inhibit child for as
// long as the hold lives.
#include "platform/sleep_inhibitor.h"

namespace vexa::platform {

class LogindSleepInhibitor : public SleepInhibitor {
 public:
  std::unique_ptr<Hold> hold(const std::string& reason) override;
};

}  // namespace vexa::platform
