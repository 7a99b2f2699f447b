#pragma once
// Spaces as the desktops of any EWMH window manager on $DISPLAY: one display
// whose spaces are desktops 1..N, requests sent as the specification of the
// window manager hints asks. Opens its own connection for each call.
#include "platform/spaces.h"

namespace vexa::platform {

class X11Spaces : public Spaces {
 public:
  int currentWorkspace(std::int32_t& workspace) override;
  std::optional<std::vector<DisplaySpaces>> managedDisplaySpaces() override;
  std::optional<std::vector<SpaceWindow>> windowList(WindowListScope scope) override;
  int windowWorkspace(std::uint32_t window, std::int32_t& workspace) override;
  void moveWindowToSpace(std::uint32_t window, std::int64_t space) override;
  bool requestSwitch(std::int64_t space) override;
  bool requestNewSpace() override;
  void sleep(double seconds) override;
};

}  // namespace vexa::platform
