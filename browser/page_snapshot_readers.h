#pragma once
// What the drill, the read and the text-recognition coverage take from the
// page snapshot, which lives in a layer above the browser sessions: the
// running server installs it here beside the fused scan's view
// (browser/page_snapshot_hook.h). Nothing installed: no snapshot is taken,
// and a container yields no lines and no items.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "browser/page_snapshot_index.h"

namespace vexa {

class CDPClient;

struct PageSnapshotReaders {
  // One DOM snapshot of the page; none when it fails.
  std::function<std::optional<SnapshotFusion::Index>(CDPClient& client)> capture;
  // Line records of the container (the whole tree without one), at most `limit`.
  std::function<json(const json& nodes, const std::optional<std::string>& containerId,
                     const std::optional<std::string>& intent, int limit, const SnapshotFusion::Index* snapshot,
                     const std::vector<AXContainerBuilder::ExtraLine>& extraLines)>
      buildLines;
  // The container's named interactive item records, at most `limit`.
  std::function<json(const json& nodes, const std::string& containerId, const std::optional<std::string>& intent,
                     int limit, const SnapshotFusion::Index* snapshot)>
      drillItems;
};

void installPageSnapshotReaders(PageSnapshotReaders readers);

std::optional<SnapshotFusion::Index> captureSnapshotIndex(CDPClient& client);
json buildContainerLines(const json& nodes, const std::optional<std::string>& containerId,
                         const std::optional<std::string>& intent, int limit, const SnapshotFusion::Index* snapshot,
                         const std::vector<AXContainerBuilder::ExtraLine>& extraLines);
json drillContainerItems(const json& nodes, const std::string& containerId, const std::optional<std::string>& intent,
                         int limit, const SnapshotFusion::Index* snapshot);

}  // namespace vexa
