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

namespace vexa {
class CDPClient;
}

namespace vexa::SnapshotFusion {

// One painted text: trimmed, at least two characters.
struct TextRun {
  std::string text;
  int64_t backendId = 0;
  int64_t parentBackendId = 0;  // backendId itself when the node has no parent
  int64_t paintOrder = 0;       // 0 when the snapshot gives none
};

using Attributes = std::map<std::string, std::string>;

// The page's first document. When a backend id has two rows, the later wins.
struct Index {
  std::unordered_set<int64_t> clickableBackendIds;
  // Only the attributes kept for the page agent; never an empty map.
  std::unordered_map<int64_t, Attributes> attrsByBackendId;
  // The node name as the snapshot spells it; empty names are absent.
  std::unordered_map<int64_t, std::string> tagByBackendId;
  std::vector<TextRun> textRuns;  // ascending paint order, stable
  std::unordered_map<int64_t, int64_t> parentByBackendId;  // roots absent
};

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
