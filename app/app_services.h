#pragma once
// What the shell and the MCP core need of subsystems that are built apart
// from them. Each owning subsystem installs its entry at start-up; an entry
// left empty does nothing (or answers "nothing there"), which is how the
// core behaves before that subsystem exists. Tests install fakes.
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace vexa {

struct AppServices {
  // Accessibility sessions: the attached application's id, and ending the
  // session without saving its flow.
  std::function<std::optional<std::string>()> targetAppBundleId;
  std::function<void()> endSession;

  // Note tips.
  std::function<void()> clearTips;
  std::function<void(json& result, const std::string& tool, const json& arguments,
                     const std::optional<std::string>& target)>
      attachRelevantTips;
};

void installAppServices(AppServices services);
// A copy, so a caller never races an installation.
AppServices appServices();

}  // namespace vexa
