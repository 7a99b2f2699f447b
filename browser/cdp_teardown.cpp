/*
 * Ends a browser session at two depths: a disconnect drops the client and the per-tab state but
 * leaves Chrome running, while a shutdown does the same first, then terminates the process and
 * stops the identity guard.
 */
#include "base/log.h"
#include "browser/cdp_bridge.h"
#include "browser/chrome_identity_guard.h"
#include "browser/process_table.h"

namespace vexa {
namespace {

constexpr const char* kTag = "cdp-bridge";

}  // namespace

json CDPBridge::disconnect() {
  std::lock_guard operation(tabOperationLock_);
  // Emptied in one step, so a repeated call finds a null client and no tab id, skips both calls on
  // them and still gives the same answer.
  auto [client, currentId] = withState([](State& s) {
    auto taken = std::pair(std::exchange(s.client, nullptr), s.currentTargetId);
    s.ownedTargetIds.clear();
    s.currentTargetId.reset();
    return taken;
  });
  dialogs_.forget();
  emulation_.forget();
  downloads_.forget();
  // The other owned tabs keep their claims; the one left is free for the next visit of its origin.
  if (currentId) tabStore_.release(*currentId);
  if (client) client->disconnect();
  resetPageState();
  Log::info(kTag, "CDP client disconnected (Chrome left running for reattach)");
  return json{{"status", "disconnected"}, {"chrome_left_running", true}};
}

json CDPBridge::shutdown() {
  disconnect();
  launcher_.terminate();
  // The caller may be one of the guard's own checks; those run on a pool thread, so stop() can
  // join the watcher.
  if (auto guard = identityGuard()) guard->stop();
  Log::info(kTag, "CDP sidecar fully shut down (process terminated)");
  return json{{"status", "shutdown"}, {"chrome_terminated", true}};
}

std::optional<pid_t> CDPBridge::portListenerPid(uint16_t port) { return process_table::listenerPid(port); }

}  // namespace vexa
