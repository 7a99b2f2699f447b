#pragma once
// Keyboard, mouse and wheel input through XTest. XTest can only inject into
// whatever holds focus, so input for a process first gives one of its
// windows the focus and is refused when that cannot be confirmed.
#include <X11/Xlib.h>

#include <mutex>
#include <vector>

#include "platform/input.h"

namespace vexa::platform {

class X11EventPoster : public EventPoster {
 public:
  X11EventPoster();
  ~X11EventPoster() override;

  bool canCreateEvents() override;
  Result<void> postToProcess(pid_t pid, const InputEvent& event) override;
  Result<void> postToSystem(const InputEvent& event) override;

 private:
  Result<void> ensureFocus(pid_t pid);
  void inject(const InputEvent& event);
  void typeText(const std::string& text);
  void tapKeysym(unsigned long keysym);
  void setModifiers(uint64_t flags, bool down);

  std::mutex mutex_;  // guards every member below and the display
  Display* display_ = nullptr;
  std::vector<unsigned char> scratchKeycodes_;  // keycodes with no symbol, borrowed for typing
  size_t nextScratch_ = 0;
  bool lastDownTyped_ = false;
  uint64_t mouseModifiersHeld_ = 0;
};

}  // namespace vexa::platform
