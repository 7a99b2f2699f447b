#pragma once
// One system-wide key combination that reaches Vexa whichever application is
// in front.
#include <cstdint>
#include <functional>

#include "base/result.h"

namespace vexa::platform {

struct HotKeyId {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};

struct HotKeyCombo {
  enum Modifier : std::uint32_t { control = 1, alt = 2, shift = 4 };
  std::uint32_t keysym = 0;  // the X keysym of the unshifted key ('r' for R)
  std::uint32_t modifiers = 0;
};

class HotKeys {
 public:
  using Handler = std::function<void(HotKeyId)>;
  virtual ~HotKeys() = default;

  // Starts listening for presses; the error says why it cannot.
  virtual Result<void> installHandler(Handler handler) = 0;
  virtual void removeHandler() = 0;
  // Takes the combination for the given id; the error is the system's code
  // when another client holds it.
  virtual Result<void> registerHotKey(HotKeyId id, HotKeyCombo combo) = 0;
  virtual void unregisterHotKey() = 0;

  // A descriptor that turns readable when presses wait (-1 where they arrive
  // by themselves); readPending hands them to the handler.
  virtual int eventDescriptor() = 0;
  virtual void readPending() = 0;
};

}  // namespace vexa::platform
