#pragma once
// What the accessibility tree does not say about a page: which DOM nodes the
// browser finds clickable, their attributes and tags, and the texts painted
// on screen. One DOM snapshot, flattened into maps keyed by the backend node
// id that the accessibility tree also reports ("backendDOMNodeId").
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "browser/page_snapshot_index.h"

namespace vexa {
class CDPClient;
}

namespace vexa::SnapshotFusion {

// One "DOMSnapshot.captureSnapshot" on the page's connection, blocking up to
// the client's time-out. Nothing when the command fails or the reply lacks
// its documents or string table.
std::optional<Index> capture(CDPClient& client);

// One entry of the snapshot's "documents" and the shared string table.
// Missing tables read as empty, out-of-range indexes are skipped.
Index parse(const json& document, const json& strings);

// Counts and the first 30 runs, for diagnostics.
json summary(const Index& index);

}  // namespace vexa::SnapshotFusion
