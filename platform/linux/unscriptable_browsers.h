#pragma once
// Neither Safari nor the user's own Chrome can be scripted on Linux: every
// run answers `unavailable` and there are no tabs to list. The automation
// Chrome, driven over DevTools, is the browser this system offers instead.
#include "platform/scripted_browser.h"

namespace vexa::platform {

class UnscriptableBrowsers : public ScriptedBrowser {
 public:
  Expected<std::string, ScriptFailure> runScript(ScriptedBrowserKind, const std::string&,
                                                 const std::optional<std::string>&,
                                                 std::chrono::milliseconds) override {
    return ScriptFailure{ScriptFailure::Kind::unavailable, "no scriptable browsers on Linux", std::nullopt};
  }
  std::optional<std::vector<ScriptedTab>> tabs(ScriptedBrowserKind, std::chrono::milliseconds) override {
    return std::nullopt;
  }
  std::optional<std::string> frontTabURL(ScriptedBrowserKind, std::chrono::milliseconds) override {
    return std::nullopt;
  }
};

}  // namespace vexa::platform
