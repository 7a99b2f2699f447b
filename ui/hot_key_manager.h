#pragma once
// The global Ctrl+Alt+R that starts or stops a recording from anywhere: one
// registration, presses of its own id only, none within 0.4 s of the last
// accepted one, the action run on the main queue.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/hot_keys.h"

class QSocketNotifier;

namespace vexa {

class HotKeyManager {
 public:
  // `now` gives seconds since 1970; none: the wall clock.
  explicit HotKeyManager(std::function<double()> now = {});
  ~HotKeyManager();
  HotKeyManager(const HotKeyManager&) = delete;
  HotKeyManager& operator=(const HotKeyManager&) = delete;

  // Replaces any earlier key, listener and action.
  void registerKey(std::function<void()> action);
  void unregister();
  // A press delivered by the platform.
  void handleHotKey(platform::HotKeyId id);

  // The four letters as one number, the first in the most significant byte.
  static constexpr std::uint32_t signatureCode(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
  }
  static constexpr std::uint32_t kKeysymR = 0x72;

 private:
  bool hotKeyRef_ = false;
  bool eventHandler_ = false;
  std::function<void()> callback_;
  double lastFireTime_ = 0;
  double debounceInterval_ = 0.4;
  std::uint32_t signature_ = signatureCode("VEXA");
  std::uint32_t hotKeyId_ = 1;
  std::unique_ptr<QSocketNotifier> notifier_;
  const std::function<double()> now_;
};

}  // namespace vexa
