#pragma once
// What an agent reads of a Chrome page from its accessibility tree (the flat
// "nodes" list of "Accessibility.getFullAXTree") and, where captured, its DOM
// snapshot: the readable lines of the page or one container, the page's
// containers, and the interactive items inside a container.
//
// Pure functions: nothing is kept between calls and any thread may call them.
// A member that is missing or of another type than the one read counts as
// absent; nothing here fails or throws.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "embedding/embedding_engine.h"
#include "filter/snapshot_fusion.h"

namespace vexa {

class DOMClassifierHost;

// One interactive node as the drill reports it.
struct AXItem {
  std::string axNodeId;
  std::string role;  // the effective role
  std::string name;  // the label
  std::string breadcrumb;
  std::optional<int64_t> backendId;
};

}  // namespace vexa

namespace vexa::AXContainerBuilder {

using RoleSet = std::unordered_set<std::string_view>;
const RoleSet& interactiveRoles();  // 13 roles, compared exactly
const RoleSet& textRoles();         // heading, paragraph, cell, rowheader, columnheader
const RoleSet& landmarkRoles();     // 9 roles

// Views into the node list, which must outlive them. A later node with the
// same id replaces the earlier; a child listed by several nodes keeps the
// last of them as parent; nodes without a text "nodeId" are in neither map.
using NodesById = std::unordered_map<std::string_view, const json*>;
using ParentById = std::unordered_map<std::string_view, std::string_view>;
struct NodeIndex {
  NodesById nodesById;
  ParentById parentById;
};
NodeIndex indexNodes(const json& nodes);

// "role"/"value" and "name"/"value"; empty when either level is absent.
std::string_view roleOf(const json& node);
std::string_view nameOf(const json& node);
std::string_view nodeIdOf(const json& node);
std::optional<int64_t> backendIdOf(const json& node);

// Pre-order, document order, root first. A node listed by two parents is
// visited under each; a child id no node carries is skipped with all under
// it; a node already on the path from the root is not entered again, so
// cyclic child links end.
void walkSubtree(std::string_view rootId, const NodesById& nodesById,
                 const std::function<void(const json& node)>& visit);
// The non-empty "StaticText" names of the subtree, joined by one space.
std::string subtreeStaticText(std::string_view rootId, const NodesById& nodesById);
// The roles from the outermost ancestor reached down to the node, over at
// most 50 nodes, joined by " > ".
std::string breadcrumbFor(std::string_view nodeId, const NodesById& nodesById, const ParentById& parentById);

// Readable lines.

struct Line {
  std::string text;
  std::string role;  // a text role, or "text" for a DOM or extra line
  std::string breadcrumb;
  std::string source;  // "ax", "dom", or the extra line's own
};

// At most `limit` lines {"text","role","breadcrumb","source"} of the page
// (or of the container's subtree): text nodes, then painted DOM runs the
// tree did not give, then the extra lines; narrowed by the query's words and
// ranked by embeddings when the query is given and the engine is ready. A
// negative limit counts as 0.
json buildLines(EmbeddingEngine& engine, const json& nodes, const std::optional<std::string>& containerId,
                const std::optional<std::string>& query, int limit, const SnapshotFusion::Index* snapshot,
                const std::vector<ExtraLine>& extraLines = {});
// Pieces after ".", "!" or "?" and white space; the punctuation stays.
std::vector<std::string> splitSentences(std::string_view text);
// Lower-cased tags, "[role]" where the element has one, outermost first.
std::string domBreadcrumb(int64_t backendId, const SnapshotFusion::Index& index, int maxSegments);
// Whether a text-role node lies above the node, below the stop id.
bool hasTextAncestor(std::string_view nodeId, const ParentById& parentById, const NodesById& nodesById,
                     std::string_view stopId);

// Containers.

// One record per landmark, and a synthetic "search_results" region for the
// block that holds most interactive nodes when most lie outside every
// landmark; ranked against the query when the engine is ready.
json buildContainers(EmbeddingEngine& engine, const json& nodes, const std::optional<std::string>& query, int limit);
json containerDigest(const json& node, const NodesById& nodesById, const ParentById& parentById, bool synthetic);
bool isInsideLandmark(std::string_view nodeId, const ParentById& parentById,
                      const std::unordered_set<std::string_view>& landmarkIds);
std::optional<json> searchResultsContainer(const std::unordered_set<std::string_view>& ids,
                                           const NodesById& nodesById, const ParentById& parentById);
json rankContainers(EmbeddingEngine& engine, std::vector<json> containers, const std::optional<std::string>& query,
                    int limit);
std::string containerText(const json& container);

// Drill items.

// The interactive items of the container's subtree as records
// ("ax_node_id", "role", "label", "description", "breadcrumb", and where
// known "class", "class_conf", "clickable", "data"), ranked against the
// intent when the engine is ready, else in walk order. The classes are what
// the classifier last predicted for the nodes.
json drillItems(EmbeddingEngine& engine, const DOMClassifierHost& classifier, const json& nodes,
                std::string_view containerId, const std::optional<std::string>& intent, int limit,
                const SnapshotFusion::Index* snapshot);
std::optional<AXItem> collectDrillItem(const json& node, const NodeIndex& tree, const SnapshotFusion::Index* snapshot);
bool isFocusable(const json& node);
bool isSnapshotClickable(std::optional<int64_t> backendId, const SnapshotFusion::Index* snapshot);
bool isFormField(std::optional<int64_t> backendId, const SnapshotFusion::Index* snapshot);
std::string itemLabel(const json& node, std::optional<int64_t> backendId, const SnapshotFusion::Index* snapshot,
                      const NodesById& nodesById);
std::string effectiveRole(std::string_view role, bool formField, bool clickable);
float scoreItem(EmbeddingEngine& engine, const DOMClassifierHost& classifier, const AXItem& item,
                const Embedding& intent);
std::string classTaggedText(const DOMClassifierHost& classifier, std::string text, std::string_view axNodeId);
json itemRecord(const DOMClassifierHost& classifier, const AXItem& item, const SnapshotFusion::Index* snapshot);
std::string itemDescription(std::string_view role, std::string_view label);
bool isDataAttribute(std::string_view name);

}  // namespace vexa::AXContainerBuilder
