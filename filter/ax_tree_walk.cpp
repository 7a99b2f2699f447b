/*
 * Reads accessibility nodes and moves through the tree they form. indexNodes turns the flat node
 * array into two maps, from id to node and from child to parent; walkSubtree goes down with the
 * first, and breadcrumbFor climbs with both. The index points into the array, so the array must
 * outlive it and stay unchanged meanwhile. Links may be dangling, shared or circular, and both
 * walks still end.
 */
#include "filter/ax_container_builder.h"
#include "filter/element_fields.h"

namespace vexa::AXContainerBuilder {

const RoleSet& interactiveRoles() {
  static const RoleSet roles = {"button", "link",     "textbox", "searchbox", "combobox", "checkbox",  "radio",
                                "menuitem", "tab",    "option",  "slider",    "switch",   "spinbutton"};
  return roles;
}

const RoleSet& textRoles() {
  static const RoleSet roles = {"heading", "paragraph", "cell", "rowheader", "columnheader"};
  return roles;
}

const RoleSet& landmarkRoles() {
  static const RoleSet roles = {"main",   "navigation", "complementary", "banner", "contentinfo",
                                "search", "form",       "article",       "region"};
  return roles;
}

namespace {

// A property is an object with its text under "value", as in {"role": {"value": "button"}}. A
// plain string, a value of another type or none at all gives an empty view. The view refers to
// text held by the node and must not outlive it.
std::string_view valueText(const json& node, std::string_view key) {
  const json* holder = base::objectField(node, key);
  const std::string* value = holder ? filter::textField(*holder, "value") : nullptr;
  return value ? std::string_view(*value) : std::string_view();
}

}  // namespace

std::string_view roleOf(const json& node) { return valueText(node, "role"); }
std::string_view nameOf(const json& node) { return valueText(node, "name"); }

std::string_view nodeIdOf(const json& node) {
  const std::string* id = filter::textField(node, "nodeId");
  return id ? std::string_view(*id) : std::string_view();
}

std::optional<int64_t> backendIdOf(const json& node) { return base::integerField(node, "backendDOMNodeId"); }

NodeIndex indexNodes(const json& nodes) {
  NodeIndex index;
  if (!nodes.is_array()) return index;
  index.nodesById.reserve(nodes.size());
  index.parentById.reserve(nodes.size());
  for (const json& node : nodes) {
    const std::string* id = filter::textField(node, "nodeId");
    if (!id) continue;
    // A repeated id keeps the last node, and a child listed by two nodes keeps the last parent.
    // Child links of a replaced node stay in parentById.
    index.nodesById[*id] = &node;
    auto children = node.find("childIds");
    if (children == node.end() || !children->is_array()) continue;
    for (const json& child : *children)
      if (child.is_string()) index.parentById[child.get_ref<const std::string&>()] = *id;
  }
  return index;
}

void walkSubtree(std::string_view rootId, const NodesById& nodesById,
                 const std::function<void(const json& node)>& visit) {
  struct Pending {
    std::string_view id;
    size_t depth;  // the length of the path above it
  };
  std::vector<Pending> stack{{rootId, 0}};
  // One node per id in the index, so a node's address stands for its id.
  std::vector<const json*> path;
  std::unordered_set<const json*> onPath;
  while (!stack.empty()) {
    Pending next = stack.back();
    stack.pop_back();
    // Drops the finished branch, so that path holds just the ancestors of next. Checking against
    // these, and not against every visited node, lets a node under two parents be visited twice,
    // while a link back to an ancestor is skipped; without that check a cycle would never end.
    while (path.size() > next.depth) {
      onPath.erase(path.back());
      path.pop_back();
    }
    auto found = nodesById.find(next.id);
    if (found == nodesById.end() || onPath.contains(found->second)) continue;
    const json& node = *found->second;
    visit(node);
    path.push_back(&node);
    onPath.insert(&node);
    auto children = node.find("childIds");
    if (children == node.end() || !children->is_array()) continue;
    // Pushed in reverse, because the stack hands out the last one first.
    for (auto child = children->rbegin(); child != children->rend(); ++child)
      if (child->is_string()) stack.push_back({child->get_ref<const std::string&>(), path.size()});
  }
}

std::string subtreeStaticText(std::string_view rootId, const NodesById& nodesById) {
  std::string text;
  walkSubtree(rootId, nodesById, [&](const json& node) {
    if (roleOf(node) != "StaticText") return;
    std::string_view name = nameOf(node);
    if (name.empty()) return;
    if (!text.empty()) text += ' ';
    text += name;
  });
  return text;
}

std::string breadcrumbFor(std::string_view nodeId, const NodesById& nodesById, const ParentById& parentById) {
  constexpr int kMostNodes = 50;
  std::string breadcrumb;
  std::string_view id = nodeId;
  // The limit counts nodes, not segments, so a node without a role uses up a step too. It also
  // ends a cycle of parents, which would otherwise be climbed for ever.
  for (int step = 0; step < kMostNodes; ++step) {
    auto found = nodesById.find(id);
    if (found == nodesById.end()) break;
    if (std::string_view role = roleOf(*found->second); !role.empty())
      breadcrumb = breadcrumb.empty() ? std::string(role) : std::string(role) + " > " + breadcrumb;
    auto parent = parentById.find(id);
    if (parent == parentById.end()) break;
    id = parent->second;
  }
  return breadcrumb;
}

}  // namespace vexa::AXContainerBuilder
