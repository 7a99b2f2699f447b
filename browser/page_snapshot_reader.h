#pragma once
// What a browser session's fused scans, drills, reads and text-recognition
// coverage take from the page snapshot (one DOM snapshot of the page, and the
// readable lines built from it and the accessibility tree), which lives in a
// layer above the browser sessions. The program hands it to each session
// with the element classifier (browser/page_analysis.h); a session without
// it takes no snapshot, and a container yields no lines and no items.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "browser/page_snapshot_index.h"

namespace vexa {

class CDPClient;

struct PageSnapshotView {
  // The readable lines, at most the limit asked; empty when none.
  json lines = json::array();
  // The rest only when a snapshot was captured.
  std::optional<json> summary;
  int64_t snapshotMs = 0;
  // The "data-vexa-id" attribute of each element that carries one, by backend node id.
  std::map<int64_t, std::string> vexaIdByBackendId;
};

// "Accessibility.getFullAXTree"'s "nodes", perhaps still on their way: a
// view takes its snapshot first and waits for them only to build its lines.
using PageNodes = std::function<const json&()>;

class PageSnapshotReader {
 public:
  virtual ~PageSnapshotReader() = default;

  // A fused scan's view: the page's nodes, the query the summary was given
  // and the most lines wanted.
  virtual PageSnapshotView view(CDPClient& client, const PageNodes& nodes, const std::optional<std::string>& query,
                                int lineLimit) = 0;
  // One DOM snapshot of the page; none when it fails.
  virtual std::optional<SnapshotFusion::Index> capture(CDPClient& client) = 0;
  // Line records of the container (the whole tree without one), at most `limit`.
  virtual json buildLines(const json& nodes, const std::optional<std::string>& containerId,
                          const std::optional<std::string>& intent, int limit, const SnapshotFusion::Index* snapshot,
                          const std::vector<AXContainerBuilder::ExtraLine>& extraLines) = 0;
  // The container's named interactive item records, at most `limit`.
  virtual json drillItems(const json& nodes, const std::string& containerId, const std::optional<std::string>& intent,
                          int limit, const SnapshotFusion::Index* snapshot) = 0;
};

}  // namespace vexa
