/*
 * Ties one global key combination to one action. Registering installs a platform handler, watches
 * its descriptor if it has one and grabs the key; an accepted press then passes through the
 * debounce to the main queue. Two flags remember which steps succeeded, so that unregistering
 * undoes just those. The handler and the queued task hold a plain pointer to the manager, so
 * unregister and drain the queue before destroying it.
 */
#include "ui/hot_key_manager.h"

#include <QSocketNotifier>
#include <chrono>
#include <string>

#include "base/log.h"
#include "base/main_queue.h"
#include "platform/platform.h"

namespace vexa {
namespace {

double secondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

HotKeyManager::HotKeyManager(std::function<double()> now) : now_(now ? std::move(now) : secondsSince1970) {}

HotKeyManager::~HotKeyManager() = default;

void HotKeyManager::registerKey(std::function<void()> action) {
  // Has to come first, because it also clears the callback.
  unregister();
  callback_ = std::move(action);
  if (!platform::isInstalled<platform::HotKeys>()) {
    Log::error("hotkey", "InstallEventHandler failed: no hot key facility on this system");
    return;
  }
  auto keys = platform::get<platform::HotKeys>();
  if (auto installed = keys->installHandler([this](platform::HotKeyId id) { handleHotKey(id); }); !installed) {
    Log::error("hotkey", "InstallEventHandler failed: " + installed.error());
    return;
  }
  eventHandler_ = true;
  if (int fd = keys->eventDescriptor(); fd >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [keys] { keys->readPending(); });
  }
  auto registered = keys->registerHotKey(
      {signature_, hotKeyId_}, {kKeysymR, platform::HotKeyCombo::control | platform::HotKeyCombo::alt});
  if (!registered) {
    Log::error("hotkey", "XGrabKey failed: " + registered.error());
    return;
  }
  hotKeyRef_ = true;
  Log::info("hotkey", "Ctrl+Alt+R registered for toggle-recording");
}

void HotKeyManager::unregister() {
  if (platform::isInstalled<platform::HotKeys>()) {
    auto keys = platform::get<platform::HotKeys>();
    if (hotKeyRef_) keys->unregisterHotKey();
    notifier_.reset();
    if (eventHandler_) keys->removeHandler();
  }
  hotKeyRef_ = false;
  eventHandler_ = false;
  callback_ = nullptr;
}

void HotKeyManager::handleHotKey(platform::HotKeyId id) {
  // Only the id number tells presses apart; the signature is not compared.
  if (id.id != hotKeyId_) return;
  double now = now_();
  double since = now - lastFireTime_;
  // A dropped press leaves lastFireTime_ alone, so presses at 0, 0.3 and 0.5 s fire, drop and
  // fire.
  if (since < debounceInterval_) {
    Log::info("hotkey", "debounced (" + std::to_string(static_cast<long long>(since * 1000)) + "ms since last)");
    return;
  }
  lastFireTime_ = now;
  // The callback is looked up when the task runs, so a press still queued at unregister() calls
  // nothing.
  base::MainQueue::post([this] {
    if (callback_) callback_();
  });
}

}  // namespace vexa
