/*
 * Digests a list of accessibility nodes into container records: one per landmark that has an id,
 * plus at most one synthetic record when a large page keeps most of its interactive nodes outside
 * landmarks. buildContainers indexes the list, gathers the outside nodes with isInsideLandmark,
 * lets searchResultsContainer pick the node that best groups them, and passes the records to
 * rankContainers. The id sets and index maps hold views and pointers into the node list, so it
 * must stay alive and unchanged until the records are built. Ranking then works from the records
 * alone, through containerText.
 */
#include <algorithm>
#include <map>

#include "filter/ax_container_builder.h"
#include "filter/element_fields.h"
#include "filter/embedding_rank.h"

namespace vexa::AXContainerBuilder {
namespace {

constexpr size_t kLeastInteractiveForSynthetic = 50;
constexpr double kMostInteractiveInsideShare = 0.5;
constexpr int kLeastSyntheticChildren = 8;
constexpr size_t kSamples = 5;

size_t childCount(const json& node) {
  auto children = node.find("childIds");
  return children != node.end() && children->is_array() ? children->size() : 0;
}

// Skips entries that are not strings. The separator depends on what has been written so far, so a
// leading empty string adds none: "" and "a" give "a".
std::string joined(const json& texts, std::string_view separator) {
  std::string out;
  for (const json& text : texts) {
    if (!text.is_string()) continue;
    if (!out.empty()) out += separator;
    out += text.get_ref<const std::string&>();
  }
  return out;
}

}  // namespace

json buildContainers(EmbeddingEngine& engine, const json& nodes, const std::optional<std::string>& query, int limit) {
  if (!nodes.is_array() || nodes.empty()) return json::array();
  NodeIndex tree = indexNodes(nodes);

  std::vector<json> containers;
  std::unordered_set<std::string_view> landmarkIds;
  for (const json& node : nodes) {
    std::string_view id = nodeIdOf(node);
    if (!landmarkRoles().contains(roleOf(node)) || !filter::textField(node, "nodeId")) continue;
    landmarkIds.insert(id);
    containers.push_back(containerDigest(node, tree.nodesById, tree.parentById, false));
  }

  // Counts interactive nodes with or without an id, while orphans holds distinct ids. A node
  // without an id therefore raises only the denominator of the share below.
  size_t interactive = 0;
  std::unordered_set<std::string_view> orphans;
  for (const json& node : nodes) {
    if (!interactiveRoles().contains(roleOf(node))) continue;
    ++interactive;
    if (filter::textField(node, "nodeId") && !isInsideLandmark(nodeIdOf(node), tree.parentById, landmarkIds))
      orphans.insert(nodeIdOf(node));
  }
  // 30 orphans among 60 interactive nodes is exactly 0.5 and adds nothing; 30 among 59 is about
  // 0.508 and passes. Testing the count first also keeps a page with no interactive nodes from
  // dividing by zero.
  if (interactive >= kLeastInteractiveForSynthetic &&
      static_cast<double>(orphans.size()) / static_cast<double>(interactive) > kMostInteractiveInsideShare)
    if (auto synthetic = searchResultsContainer(orphans, tree.nodesById, tree.parentById))
      containers.push_back(std::move(*synthetic));

  return rankContainers(engine, std::move(containers), query, limit);
}

bool isInsideLandmark(std::string_view nodeId, const ParentById& parentById,
                      const std::unordered_set<std::string_view>& landmarkIds) {
  // The walk looks at parents only, so a landmark does not count as inside itself.
  std::string_view id = nodeId;
  // A parent chain longer than the number of parent links is a cycle.
  for (size_t step = 0; step < parentById.size(); ++step) {
    auto parent = parentById.find(id);
    if (parent == parentById.end()) return false;
    if (landmarkIds.contains(parent->second)) return true;
    id = parent->second;
  }
  return false;
}

json containerDigest(const json& node, const NodesById& nodesById, const ParentById& parentById, bool synthetic) {
  std::string_view id = nodeIdOf(node);
  std::map<std::string, int> histogram;
  int interactive = 0;
  json names = json::array(), headings = json::array();
  // The walk includes the container, so its role is in its own histogram and an interactive
  // container counts itself.
  walkSubtree(id, nodesById, [&](const json& visited) {
    std::string_view role = roleOf(visited);
    ++histogram[std::string(role)];
    std::string_view name = nameOf(visited);
    // An unnamed interactive node is counted but gives no sample, and it does not fall through to
    // the headings.
    if (interactiveRoles().contains(role)) {
      ++interactive;
      if (names.size() < kSamples && !name.empty()) names.push_back(name);
    } else if (role == "heading" && headings.size() < kSamples && !name.empty()) {
      headings.push_back(name);
    }
  });
  // child_count is the length of childIds, while the interactive count and the histogram cover the
  // whole subtree.
  json record = {{"ax_node_id", id},
                 {"role", roleOf(node)},
                 {"name", nameOf(node)},
                 {"child_count", childCount(node)},
                 {"interactive_count", interactive},
                 {"child_role_histogram", histogram},
                 {"sample_child_names", std::move(names)},
                 {"sample_headings", std::move(headings)},
                 {"breadcrumb", breadcrumbFor(id, nodesById, parentById)}};
  if (synthetic) record["synthetic"] = true;
  return record;
}

std::optional<json> searchResultsContainer(const std::unordered_set<std::string_view>& ids,
                                           const NodesById& nodesById, const ParentById& parentById) {
  // An id ends up with a positive count if it is an orphan or an ancestor of one. Only the sign is
  // read later, so repeated hits from a parent cycle change nothing.
  std::unordered_map<std::string_view, int> counts;
  for (std::string_view id : ids) {
    ++counts[id];
    std::string_view at = id;
    for (size_t step = 0; step < parentById.size(); ++step) {
      auto parent = parentById.find(at);
      if (parent == parentById.end()) break;
      ++counts[parent->second];
      at = parent->second;
    }
  }

  // Among equal scores the node earliest in the list wins: the index points
  // into the list, so pointer order is list order.
  const json* chosen = nullptr;
  int best = 0;
  // A node scores one per direct child that is or leads to an orphan. With 50 links spread over 10
  // items of one list, each item scores 5, the list 10 and the root above it 1, so the list wins
  // over both.
  for (const auto& [id, node] : nodesById) {
    int score = 0;
    auto children = node->find("childIds");
    if (children != node->end() && children->is_array())
      for (const json& child : *children)
        if (child.is_string()) {
          auto count = counts.find(child.get_ref<const std::string&>());
          if (count != counts.end() && count->second > 0) ++score;
        }
    // A node scoring 0 cannot be chosen: best starts at 0, and the tie branch needs an earlier
    // choice.
    if (score > best || (score == best && chosen && node < chosen)) {
      best = score;
      chosen = node;
    }
  }
  if (!chosen || best < kLeastSyntheticChildren) return std::nullopt;
  json record = containerDigest(*chosen, nodesById, parentById, true);
  // Set after the digest, so the id, breadcrumb and histogram still describe the chosen node under
  // its own role.
  record["role"] = "region";
  record["name"] = "search_results";
  return record;
}

json rankContainers(EmbeddingEngine& engine, std::vector<json> containers, const std::optional<std::string>& query,
                    int limit) {
  // Clamped before the cast, because a negative limit would become a huge size_t.
  const size_t most = static_cast<size_t>(std::max(limit, 0));
  json ranked = json::array();
  if (auto queryVector = filter::queryEmbedding(engine, query)) {
    std::vector<float> scores;
    scores.reserve(containers.size());
    // Every score is computed before the first record is moved out, since scoring reads the
    // records.
    for (const json& container : containers)
      scores.push_back(filter::similarity(engine, *queryVector, containerText(container)));
    for (size_t i : filter::orderByScore(scores)) {
      if (ranked.size() >= most) break;
      ranked.push_back(std::move(containers[i]));
    }
    return ranked;
  }
  // Without a query vector the list order stands, which puts the synthetic record last and makes
  // it the first one a limit cuts.
  for (size_t i = 0; i < containers.size() && i < most; ++i) ranked.push_back(std::move(containers[i]));
  return ranked;
}

std::string containerText(const json& container) {
  std::string text = filter::textOrEmpty(container, "role");
  if (std::string name = filter::textOrEmpty(container, "name"); !name.empty()) text += " " + name;
  std::string samples;
  if (auto headings = container.find("sample_headings"); headings != container.end() && headings->is_array())
    samples = joined(*headings, ", ");
  // Names stand in only when the headings give no text, so the two kinds of sample are not mixed.
  if (samples.empty())
    if (auto names = container.find("sample_child_names"); names != container.end() && names->is_array())
      samples = joined(*names, ", ");
  if (!samples.empty()) text += " " + samples;
  return text;
}

}  // namespace vexa::AXContainerBuilder
