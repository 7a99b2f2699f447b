/*
 * Keeps one process-wide set of snapshot functions and forwards captures, line building and drills
 * to it. Each call works on its own copy of the set, so an install during a call takes effect from
 * the next one.
 */
#include "browser/page_snapshot_readers.h"

#include <mutex>

namespace vexa {
namespace {

std::mutex readersLock;
PageSnapshotReaders installedReaders;  // guarded by readersLock

// Returns a copy so that the lock is released before an installed function runs; these may take
// long, and one that calls back in here would otherwise deadlock.
PageSnapshotReaders readers() {
  std::lock_guard guard(readersLock);
  return installedReaders;
}

}  // namespace

void installPageSnapshotReaders(PageSnapshotReaders readers) {
  std::lock_guard guard(readersLock);
  installedReaders = std::move(readers);
}

std::optional<SnapshotFusion::Index> captureSnapshotIndex(CDPClient& client) {
  auto installed = readers();
  // Each function is tested by itself, so a partly filled set works for what it has.
  if (!installed.capture) return std::nullopt;
  return installed.capture(client);
}

json buildContainerLines(const json& nodes, const std::optional<std::string>& containerId,
                         const std::optional<std::string>& intent, int limit, const SnapshotFusion::Index* snapshot,
                         const std::vector<AXContainerBuilder::ExtraLine>& extraLines) {
  auto installed = readers();
  if (!installed.buildLines) return json::array();
  return installed.buildLines(nodes, containerId, intent, limit, snapshot, extraLines);
}

json drillContainerItems(const json& nodes, const std::string& containerId, const std::optional<std::string>& intent,
                         int limit, const SnapshotFusion::Index* snapshot) {
  auto installed = readers();
  if (!installed.drillItems) return json::array();
  return installed.drillItems(nodes, containerId, intent, limit, snapshot);
}

}  // namespace vexa
