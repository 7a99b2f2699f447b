#pragma once
// Spaces as the desktops of any EWMH window manager on $DISPLAY: one display
// whose spaces are desktops 1..N, requests sent as the specification of the
// window manager hints asks. One connection serves every call; when the X
// server goes away it is opened again on $DISPLAY.
#include <mutex>

#include "platform/spaces.h"

struct _XDisplay;

namespace vexa::platform {

class X11Spaces : public Spaces {
 public:
  X11Spaces() = default;
  ~X11Spaces() override;
  X11Spaces(const X11Spaces&) = delete;
  X11Spaces& operator=(const X11Spaces&) = delete;

  int currentWorkspace(std::int32_t& workspace) override;
  std::optional<std::vector<DisplaySpaces>> managedDisplaySpaces() override;
  std::optional<std::vector<SpaceWindow>> windowList(WindowListScope scope) override;
  int windowWorkspace(std::uint32_t window, std::int32_t& workspace) override;
  void moveWindowToSpace(std::uint32_t window, std::int64_t space) override;
  bool requestSwitch(std::int64_t space) override;
  bool requestNewSpace() override;
  void sleep(double seconds) override;

 private:
  template <class Use>
  auto withDisplay(Use use);
  void closeDisplay();

  std::mutex lock_;  // guards display_ and lost_, held for each call's X requests
  _XDisplay* display_ = nullptr;
  // Set by Xlib, on the thread that holds lock_, when the server went away.
  bool lost_ = false;
};

}  // namespace vexa::platform
