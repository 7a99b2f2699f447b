#pragma once
// The page snapshot's records, which the browser sessions' reading
// operations hold and read while the layer above captures and ranks them
// (browser/page_snapshot_reader.h): one DOM snapshot flattened into maps keyed
// by the backend node id that the accessibility tree also reports
// ("backendDOMNodeId"), and a line of page text found outside the tree.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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

}  // namespace vexa::SnapshotFusion

namespace vexa::AXContainerBuilder {

// Page text from elsewhere than the tree (text recognised on a screenshot).
struct ExtraLine {
  ExtraLine(std::string text, std::string breadcrumb, std::string source)
      : text(std::move(text)), breadcrumb(std::move(breadcrumb)), source(std::move(source)) {}
  std::string text;
  std::string breadcrumb;
  std::string source;
};

}  // namespace vexa::AXContainerBuilder
