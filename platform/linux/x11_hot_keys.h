#pragma once
#include <optional>

#include "platform/hot_keys.h"

typedef struct _XDisplay Display;

namespace vexa::platform {

// The hot key on X11: a connection of its own to $DISPLAY and a passive grab
// on the root window, taken once for each state of Caps Lock and Num Lock so
// that the key works whichever lock is on. Under Wayland only an X server of
// XWayland may answer, and it refuses the grab.
class X11HotKeys : public HotKeys {
 public:
  X11HotKeys() = default;
  ~X11HotKeys() override;
  X11HotKeys(const X11HotKeys&) = delete;
  X11HotKeys& operator=(const X11HotKeys&) = delete;

  Result<void> installHandler(Handler handler) override;
  void removeHandler() override;
  Result<void> registerHotKey(HotKeyId id, HotKeyCombo combo) override;
  void unregisterHotKey() override;
  int eventDescriptor() override;
  void readPending() override;

 private:
  struct Grab {
    HotKeyId id;
    unsigned keycode = 0;
    unsigned modifiers = 0;
  };
  void ungrab();

  Display* display_ = nullptr;
  Handler handler_;
  std::optional<Grab> grab_;
};

}  // namespace vexa::platform
