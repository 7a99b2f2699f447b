#pragma once
#include <optional>

#include "platform/hot_keys.h"

namespace vexa::platform {

// Presses are injected with press(); a refused handler or grab is set up
// with the two failure texts.
class FakeHotKeys : public HotKeys {
 public:
  Result<void> installHandler(Handler value) override {
    if (installFailure) return Error{*installFailure};
    ++handlersInstalled;
    handler = std::move(value);
    return {};
  }
  void removeHandler() override {
    if (handler) --handlersInstalled;
    handler = nullptr;
  }
  Result<void> registerHotKey(HotKeyId id, HotKeyCombo value) override {
    if (registerFailure) return Error{*registerFailure};
    ++keysRegistered;
    registered = id;
    combo = value;
    return {};
  }
  void unregisterHotKey() override {
    if (registered) --keysRegistered;
    registered.reset();
  }
  int eventDescriptor() override { return -1; }
  void readPending() override {}

  // A press of the registered combination, or of another one with this id;
  // nothing reaches the handler while no key is registered.
  void press(std::optional<HotKeyId> id = std::nullopt) {
    if (handler && registered) handler(id.value_or(*registered));
  }

  std::optional<std::string> installFailure, registerFailure;
  Handler handler;
  std::optional<HotKeyId> registered;
  HotKeyCombo combo;
  int handlersInstalled = 0;
  int keysRegistered = 0;
};

}  // namespace vexa::platform
