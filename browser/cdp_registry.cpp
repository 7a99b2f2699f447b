/*
 * Keeps one session per application in a map and remembers the bundle ID of the active one. The
 * active ID is only a key: it is looked up on each request, so it may be set before its session
 * exists and finds nothing until then. One lock covers the map, the active ID, the port counter
 * and the analysis handed to new sessions.
 */
#include "browser/cdp_registry.h"

#include "browser/cdp_bridge.h"

namespace vexa {

CDPRegistry& CDPRegistry::shared() {
  // Never deleted, so no destructor takes the sessions down during process exit.
  static auto* registry = new CDPRegistry();
  return *registry;
}

std::shared_ptr<CDPBridge> CDPRegistry::bridgeFor(const std::string& bundleID) {
  std::lock_guard guard(lock_);
  if (auto it = electronBridges_.find(bundleID); it != electronBridges_.end()) return it->second;
  // The first application gets 9223, the second 9224; asking again for a known one returns above
  // and uses up no port.
  uint16_t port = nextElectronPort_++;
  auto bridge = std::make_shared<CDPBridge>(CDPBridge::Role::electron(bundleID), port, TabStore::shared());
  bridge->analysePagesWith(analysis_);
  electronBridges_[bundleID] = bridge;
  return bridge;
}

void CDPRegistry::setActive(const std::string& bundleID) {
  std::lock_guard guard(lock_);
  activeElectronBundleID_ = bundleID;
}

std::shared_ptr<CDPBridge> CDPRegistry::activeBridge() {
  std::lock_guard guard(lock_);
  if (!activeElectronBundleID_ || activeElectronBundleID_->empty()) return nullptr;
  auto it = electronBridges_.find(*activeElectronBundleID_);
  return it == electronBridges_.end() ? nullptr : it->second;
}

void CDPRegistry::remove(const std::string& bundleID) {
  std::shared_ptr<CDPBridge> removed;
  {
    std::lock_guard guard(lock_);
    if (auto it = electronBridges_.find(bundleID); it != electronBridges_.end()) {
      // Moved out of the map so that erasing the entry does not release the session while the lock
      // is held.
      removed = std::move(it->second);
      electronBridges_.erase(it);
    }
    if (activeElectronBundleID_ == bundleID) activeElectronBundleID_.reset();
  }
  // A session's last owner stops its queues, which waits for their tasks: never under the lock.
  removed.reset();
}

void CDPRegistry::analysePagesWith(PageAnalysis analysis) {
  std::lock_guard guard(lock_);
  analysis_ = analysis;
  for (const auto& [id, bridge] : electronBridges_) bridge->analysePagesWith(analysis);
}

std::vector<std::string> CDPRegistry::bundleIDs() {
  std::lock_guard guard(lock_);
  std::vector<std::string> ids;
  for (const auto& [id, bridge] : electronBridges_) ids.push_back(id);
  return ids;
}

}  // namespace vexa
