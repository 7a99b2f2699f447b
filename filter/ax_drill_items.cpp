/*
 * Turns the subtree under one container into a list of actionable items, ordered by intent when
 * one can be embedded. drillItems walks the subtree and collectDrillItem decides for each node
 * whether it qualifies, combining its role, its focusable property and the optional DOM snapshot.
 * The survivors become AXItem values, are scored through classTaggedText, and only those within
 * the limit are turned into JSON by itemRecord. The snapshot is joined to the nodes by backend id,
 * so a null snapshot or a missing id switches those signals off without an error.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"
#include "filter/ax_container_builder.h"
#include "filter/dom_classifier_host.h"
#include "filter/element_fields.h"
#include "filter/embedding_rank.h"

namespace vexa::AXContainerBuilder {
namespace {

// Counted in graphemes and inclusive: 120 is still a label, 121 is not.
constexpr size_t kLongestSubtreeLabel = 120;

// The result points into the snapshot and is valid only as long as the snapshot is. A non-null
// result also proves that both the snapshot and the backend id are present, which isFormField
// relies on.
const SnapshotFusion::Attributes* attributesOf(std::optional<int64_t> backendId,
                                               const SnapshotFusion::Index* snapshot) {
  if (!snapshot || !backendId) return nullptr;
  auto found = snapshot->attrsByBackendId.find(*backendId);
  return found != snapshot->attrsByBackendId.end() ? &found->second : nullptr;
}

// A wrapper whose direct child is itself interactive lets that child stand for it.
bool hasInteractiveChild(const json& node, const NodesById& nodesById) {
  // Looks one level down only; an interactive node deeper in the subtree does not count. Child ids
  // that have no node in the index are ignored.
  auto children = node.find("childIds");
  if (children == node.end() || !children->is_array()) return false;
  return std::any_of(children->begin(), children->end(), [&](const json& child) {
    if (!child.is_string()) return false;
    auto found = nodesById.find(child.get_ref<const std::string&>());
    return found != nodesById.end() && interactiveRoles().contains(roleOf(*found->second));
  });
}

std::optional<DOMClassifierHost::Prediction> confidentPrediction(const DOMClassifierHost& classifier,
                                                                 std::string_view axNodeId) {
  // Nodes without an id share the empty string, so a prediction stored under it must not be
  // applied to them.
  if (axNodeId.empty()) return std::nullopt;
  auto prediction = classifier.predictionForFeature(axNodeId);
  // The threshold itself is accepted. Scoring and the JSON record both go through this check, so
  // an item is never ranked by a class that its record leaves out.
  if (!prediction || prediction->confidence < DOMClassifierHost::minConfidence) return std::nullopt;
  return prediction;
}

}  // namespace

json drillItems(EmbeddingEngine& engine, const DOMClassifierHost& classifier, const json& nodes,
                std::string_view containerId, const std::optional<std::string>& intent, int limit,
                const SnapshotFusion::Index* snapshot) {
  json records = json::array();
  if (!nodes.is_array() || nodes.empty()) return records;
  NodeIndex tree = indexNodes(nodes);
  // An unknown container id gives an empty array, the same answer as a container with no items.
  if (!tree.nodesById.contains(containerId)) return records;

  std::vector<AXItem> items;
  // The walk starts at the container, so a container that qualifies becomes the first item. All
  // items are collected before the limit applies, so ranking can bring up one from the end of the
  // walk.
  walkSubtree(containerId, tree.nodesById, [&](const json& node) {
    if (auto item = collectDrillItem(node, tree, snapshot)) items.push_back(std::move(*item));
  });

  // Starts as walk order and is replaced only if the intent yields a vector.
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (auto intentVector = filter::queryEmbedding(engine, intent)) {
    std::vector<float> scores;
    scores.reserve(items.size());
    for (const AXItem& item : items) scores.push_back(scoreItem(engine, classifier, item, *intentVector));
    order = filter::orderByScore(scores);
  }
  // Raising a negative limit to 0 keeps the cast from turning it into a huge count.
  const size_t most = static_cast<size_t>(std::max(limit, 0));
  for (size_t k = 0; k < order.size() && k < most; ++k)
    records.push_back(itemRecord(classifier, items[order[k]], snapshot));
  return records;
}

std::optional<AXItem> collectDrillItem(const json& node, const NodeIndex& tree,
                                       const SnapshotFusion::Index* snapshot) {
  std::string_view role = roleOf(node);
  std::optional<int64_t> backendId = backendIdOf(node);
  bool inSet = interactiveRoles().contains(role);
  bool focusable = isFocusable(node);
  bool clickable = isSnapshotClickable(backendId, snapshot);
  bool formField = isFormField(backendId, snapshot);
  // One signal is enough. A plain generic node gets in by being focusable, clickable in the
  // snapshot or a form field there.
  if (!inSet && !focusable && !clickable && !formField) return std::nullopt;
  // Applies to clickable and focusable wrappers alike: a focusable generic around a link yields
  // the link alone, not two items for one target.
  if ((role == "generic" || role == "none") && hasInteractiveChild(node, tree.nodesById)) return std::nullopt;

  std::string label = itemLabel(node, backendId, snapshot, tree.nodesById);
  // An item without a label could not be described or matched to an intent, so it is dropped even
  // when it is clickable.
  if (label.empty()) return std::nullopt;
  std::string_view id = nodeIdOf(node);
  // The role is the effective one, while the breadcrumb is built from the tree by node id.
  return AXItem{std::string(id), effectiveRole(role, formField, clickable),
                std::move(label), breadcrumbFor(id, tree.nodesById, tree.parentById), backendId};
}

bool isFocusable(const json& node) {
  auto properties = node.find("properties");
  if (properties == node.end() || !properties->is_array()) return false;
  for (const json& property : *properties) {
    const std::string* name = filter::textField(property, "name");
    // An entry whose value is missing or not a boolean is passed over and the search goes on. The
    // first boolean decides, so false followed by true gives false.
    if (!name || *name != "focusable") continue;
    const json* value = base::objectField(property, "value");
    if (!value) continue;
    auto flag = value->find("value");
    if (flag != value->end() && flag->is_boolean()) return flag->get<bool>();
  }
  return false;
}

bool isSnapshotClickable(std::optional<int64_t> backendId, const SnapshotFusion::Index* snapshot) {
  return snapshot && backendId && snapshot->clickableBackendIds.contains(*backendId);
}

bool isFormField(std::optional<int64_t> backendId, const SnapshotFusion::Index* snapshot) {
  static constexpr std::array<std::string_view, 7> kTextTypes = {"text", "search", "email", "url",
                                                                 "tel",  "password", "number"};
  const SnapshotFusion::Attributes* attributes = attributesOf(backendId, snapshot);
  // Without an attribute map the tag is not consulted, so an INPUT known only by its tag is not a
  // form field here.
  if (!attributes) return false;
  if (auto type = attributes->find("type"); type != attributes->end()) {
    // A type outside the list does not rule the node out. An INPUT of type checkbox still passes
    // through its tag below, while a DIV of type radio fails.
    std::string lowered = base::unicodeLower(type->second);
    if (std::find(kTextTypes.begin(), kTextTypes.end(), lowered) != kTextTypes.end()) return true;
  }
  // Being present is enough; an empty placeholder counts too.
  if (attributes->contains("placeholder")) return true;
  auto tag = snapshot->tagByBackendId.find(*backendId);
  if (tag == snapshot->tagByBackendId.end()) return false;
  std::string upper = base::unicodeUpper(tag->second);
  return upper == "INPUT" || upper == "TEXTAREA";
}

std::string itemLabel(const json& node, std::optional<int64_t> backendId, const SnapshotFusion::Index* snapshot,
                      const NodesById& nodesById) {
  // Sources are tried from the most direct to the least: the node's own name, then snapshot
  // attributes, then static text in the subtree. A source that is blank after trimming is skipped.
  std::string_view name = base::trimmedUnicodeWhiteSpace(nameOf(node));
  if (!name.empty()) return std::string(name);
  if (const SnapshotFusion::Attributes* attributes = attributesOf(backendId, snapshot)) {
    // The order of the keys is the priority. With an aria-label of two blanks and a title of "
    // Close dialog ", the label is "Close dialog".
    for (const char* key : {"aria-label", "placeholder", "title", "value", "name", "alt"}) {
      auto found = attributes->find(key);
      if (found == attributes->end()) continue;
      std::string_view value = base::trimmedUnicodeWhiteSpace(found->second);
      if (!value.empty()) return std::string(value);
    }
  }
  // The subtree is looked up by id, so a node without one has no text to fall back on.
  if (!filter::textField(node, "nodeId")) return {};
  std::string text = subtreeStaticText(nodeIdOf(node), nodesById);
  std::string_view trimmed = base::trimmedUnicodeWhiteSpace(text);
  // Text that is too long is refused rather than cut, so a wrapper around a whole paragraph yields
  // no label.
  if (trimmed.empty() || base::graphemeCount(trimmed) > kLongestSubtreeLabel) return {};
  return std::string(trimmed);
}

std::string effectiveRole(std::string_view role, bool formField, bool clickable) {
  // An interactive role is kept as it is. For other roles the form field test comes before the
  // clickable one, so a clickable INPUT with role generic becomes a textbox, not a button. A node
  // that is merely focusable keeps its role, for example row.
  if (interactiveRoles().contains(role)) return std::string(role);
  if (formField) return "textbox";
  if (clickable) return "button";
  return std::string(role);
}

float scoreItem(EmbeddingEngine& engine, const DOMClassifierHost& classifier, const AXItem& item,
                const Embedding& intent) {
  return filter::similarity(engine, intent, classTaggedText(classifier, item.role + " " + item.name, item.axNodeId));
}

std::string classTaggedText(const DOMClassifierHost& classifier, std::string text, std::string_view axNodeId) {
  auto prediction = confidentPrediction(classifier, axNodeId);
  if (!prediction) return text;
  std::string label = prediction->label;
  // Underscores become spaces so that the words of the label can match words of an intent. The
  // record keeps the label unchanged.
  std::replace(label.begin(), label.end(), '_', ' ');
  return text + " \u00B7 " + label;
}

json itemRecord(const DOMClassifierHost& classifier, const AXItem& item, const SnapshotFusion::Index* snapshot) {
  json record = {{"ax_node_id", item.axNodeId},
                 {"role", item.role},
                 {"label", item.name},
                 {"description", itemDescription(item.role, item.name)},
                 {"breadcrumb", item.breadcrumb}};
  if (auto prediction = confidentPrediction(classifier, item.axNodeId)) {
    record["class"] = prediction->label;
    // Widened from float, so 0.65f is stored as its nearest float value and does not equal the
    // double 0.65.
    record["class_conf"] = static_cast<double>(prediction->confidence);
  }
  // The optional keys are left out when they do not apply, so readers must test for clickable,
  // class and data instead of expecting false or null.
  if (isSnapshotClickable(item.backendId, snapshot)) record["clickable"] = true;
  if (const SnapshotFusion::Attributes* attributes = attributesOf(item.backendId, snapshot)) {
    json data = json::object();
    for (const auto& [name, value] : *attributes)
      if (isDataAttribute(name)) data[name] = value;
    if (!data.empty()) record["data"] = std::move(data);
  }
  return record;
}

std::string itemDescription(std::string_view role, std::string_view label) {
  struct Phrase {
    std::string_view role, verb, noun;
  };
  // The size has to match the rows. A row too few would leave an entry with an empty role, which a
  // node without a role would then match instead of reaching the fallback.
  static constexpr std::array<Phrase, 13> kPhrases = {{{"link", "Go to", "link"},
                                                       {"button", "Click", "button"},
                                                       {"textbox", "Fill", "text field"},
                                                       {"searchbox", "Fill", "search field"},
                                                       {"switch", "Toggle", "switch"},
                                                       {"spinbutton", "Set", "number field"},
                                                       {"combobox", "Open", "dropdown"},
                                                       {"checkbox", "Toggle", "checkbox"},
                                                       {"radio", "Select", "option"},
                                                       {"tab", "Switch to", "tab"},
                                                       {"menuitem", "Open", "menu item"},
                                                       {"option", "Pick", ""},
                                                       {"slider", "Adjust", "slider"}}};
  auto phrase = std::find_if(kPhrases.begin(), kPhrases.end(), [&](const Phrase& p) { return p.role == role; });
  // A role outside the table reads as the label and the role, so "Row 1" with role row gives "Row
  // 1 (row)".
  if (phrase == kPhrases.end()) return std::string(label) + " (" + std::string(role) + ")";
  std::string description = std::string(phrase->verb) + " \"" + std::string(label) + "\"";
  // Option has no noun, which leaves the sentence at: Pick "Blue".
  if (!phrase->noun.empty()) description += " " + std::string(phrase->noun);
  return description;
}

bool isDataAttribute(std::string_view name) {
  // Matching is case-sensitive, so "Data-x" is refused. The names role and type must match whole,
  // while the other two are prefixes.
  return name.starts_with("data-") || name.starts_with("aria-") || name == "role" || name == "type";
}

}  // namespace vexa::AXContainerBuilder
