#pragma once
// The page snapshot (one DOM snapshot of the page, and the readable lines
// built from it and the accessibility tree) lives in a layer above the
// browser sessions; the running server installs it here, so that a fused
// scan can add the page's lines and trace its tools to accessibility nodes
// without linking it. Nothing installed: no snapshot, no lines.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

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

// The page's nodes, the query the summary was given and the most lines wanted.
using PageSnapshotHook = std::function<PageSnapshotView(CDPClient& client, const PageNodes& nodes,
                                                        const std::optional<std::string>& query, int lineLimit)>;

void installPageSnapshotHook(PageSnapshotHook hook);

// None while nothing is installed.
std::optional<PageSnapshotView> viewPageSnapshot(CDPClient& client, const PageNodes& nodes,
                                                 const std::optional<std::string>& query, int lineLimit);

}  // namespace vexa
