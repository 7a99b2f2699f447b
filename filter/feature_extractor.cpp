/*
 * Builds a line of text for an accessibility node from its role, name, description, value,
 * properties and nearest telling ancestor. Both featureString and extractAll first index the whole
 * node list in a TreeIndex and then call featureStringIn. That function filters by role, appends
 * the parts in a fixed order and asks meaningfulAncestor for the context.
 */
#include "filter/feature_extractor.h"

#include <map>
#include <set>
#include <unordered_map>

#include "base/regex.h"
#include "base/text.h"

namespace vexa {
namespace {

// std::less<> lets contains take a string_view without building a string. The match is exact, so
// "Button" is not in the set.
const std::set<std::string, std::less<>>& interactiveRoles() {
  static const std::set<std::string, std::less<>> roles = {
      "button",        "link",      "textbox",       "searchbox",  "combobox",    "checkbox",
      "radio",         "switch",    "slider",        "spinbutton", "menuitem",    "menuitemcheckbox",
      "menuitemradio", "tab",       "treeitem",      "option",     "cell",        "gridcell",
      "columnheader",  "rowheader", "listbox",       "dialog",     "alertdialog", "heading",
      "form",          "search",    "navigation",    "banner",     "contentinfo", "main",
      "region",        "article",   "complementary", "tabpanel",   "input",       "select",
      "textarea",      "tree",      "grid",          "menu",       "menubar",     "toolbar",
      "progressbar",   "status",    "alert",         "tooltip"};
  return roles;
}

const std::set<std::string, std::less<>>& salientProperties() {
  static const std::set<std::string, std::less<>> names = {
      "expanded",    "selected",        "checked",  "disabled", "pressed",  "required",    "readonly",
      "multiline",   "multiselectable", "haspopup", "level",    "valuemin", "valuemax",    "valuenow",
      "placeholder", "roledescription", "invalid",  "modal",    "current",  "autocomplete"};
  return names;
}

// The white space the model's strings were collapsed with: tab, line feed,
// form feed, carriage return and the separators (Zs, Zl, Zp).
const base::Regex& whiteSpaceRun() {
  static const base::Regex regex = base::Regex::compile("[\\t\\n\\f\\r\\p{Z}]+").value();
  return regex;
}

std::string valueText(const std::optional<AXNode::Value>& value) {
  return value && value->value ? value->value->asString() : std::string();
}

std::string trimmedValueText(const std::optional<AXNode::Value>& value) {
  return std::string(base::trimmedUnicodeWhiteSpace(valueText(value)));
}

struct Ancestor {
  std::string role;
  std::string name;
};

// The id index and the parent map of one list, built once for all its nodes.
// A later parent listing the same child wins.
struct TreeIndex {
  // Keys are views of the nodes' own id strings, so the list must stay alive and unchanged as long
  // as the index is used.
  std::unordered_map<std::string_view, const AXNode*> byId;
  std::unordered_map<std::string_view, std::string_view> parent;
  size_t size = 0;

  explicit TreeIndex(const std::vector<AXNode>& nodes) : size(nodes.size()) {
    byId.reserve(nodes.size());
    for (const AXNode& each : nodes) {
      if (!each.nodeId) continue;
      // emplace keeps the first node of a repeated id, while the assignment to parent below keeps
      // the last parent.
      byId.emplace(*each.nodeId, &each);
      if (each.childIds)
        for (const std::string& child : *each.childIds) parent[child] = *each.nodeId;
    }
  }
  std::optional<std::string_view> parentOf(std::string_view id) const {
    auto it = parent.find(id);
    if (it == parent.end()) return std::nullopt;
    return it->second;
  }
};

// The nearest ancestor whose role says something: neither empty nor
// "generic". A parent map that loops (no real tree does) ends after as many
// steps as there are nodes.
std::optional<Ancestor> meaningfulAncestor(const AXNode& node, const TreeIndex& index) {
  if (!node.nodeId) return std::nullopt;
  auto current = index.parentOf(*node.nodeId);
  // With nodes 1 and 2 listing each other and 2 also listing 3, the walk from 3 visits 2, 1, 2 and
  // stops after three steps.
  for (size_t steps = 0; current && steps < index.size; ++steps) {
    auto found = index.byId.find(*current);
    if (found == index.byId.end()) return std::nullopt;
    std::string role = valueText(found->second->role);
    // The name is cut to 50 characters here without an ellipsis, and featureStringIn then cleans
    // it to 40. This cut comes before white space is collapsed, so moving it would change the text
    // for names with long blank runs.
    if (!role.empty() && role != "generic")
      return Ancestor{std::move(role), base::graphemePrefix(trimmedValueText(found->second->name), 50)};
    current = index.parentOf(*current);
  }
  return std::nullopt;
}

// Declared ahead because featureString, which stands above the definition, calls it.
std::optional<std::string> featureStringIn(const AXNode& node, const TreeIndex& index);

}  // namespace

bool FeatureExtractor::isInteractiveRole(std::string_view role) { return interactiveRoles().contains(role); }

bool FeatureExtractor::isSalientProperty(std::string_view name) { return salientProperties().contains(name); }

std::string FeatureExtractor::limited(std::string text, size_t limit) {
  // A limit of 0 means no cut, which also keeps limit - 1 from wrapping around. With limit 3,
  // "abc" stays whole and "abcd" becomes "ab" and the ellipsis.
  if (limit == 0 || base::graphemeCount(text) <= limit) return text;
  return base::graphemePrefix(text, limit - 1) + "\u2026";
}

std::string FeatureExtractor::clean(std::string_view text, size_t limit) {
  // Collapsing and trimming come before the cut, so the limit counts only characters that remain.
  std::string collapsed = whiteSpaceRun().replaceAll(text, " ");
  return limited(std::string(base::trimmedUnicodeWhiteSpace(collapsed)), limit);
}

std::string FeatureExtractor::quoted(std::string_view text) {
  std::string result = "'";
  for (char c : text) {
    // Working by bytes leaves UTF-8 intact, since neither character occurs inside a multi-byte
    // sequence. Callers quote after cutting, so the added backslashes do not count toward a limit.
    if (c == '\\' || c == '\'') result += '\\';
    result += c;
  }
  return result + "'";
}

std::optional<std::string> FeatureExtractor::featureString(const AXNode& node, const std::vector<AXNode>& nodes) {
  // Indexes the whole list for a single node; for many nodes extractAll shares one index.
  return featureStringIn(node, TreeIndex(nodes));
}

namespace {

std::optional<std::string> featureStringIn(const AXNode& node, const TreeIndex& index) {
  if (node.ignored.value_or(false)) return std::nullopt;
  std::string role = valueText(node.role);
  if (!FeatureExtractor::isInteractiveRole(role)) return std::nullopt;

  std::string feature = "role=" + role;
  auto addQuoted = [&](const char* key, const std::optional<AXNode::Value>& value, size_t limit) {
    // Trimmed before the test, so a blank name leaves out the key instead of giving name=''.
    std::string text = trimmedValueText(value);
    if (!text.empty())
      feature += std::string(" ") + key + "=" + FeatureExtractor::quoted(FeatureExtractor::clean(text, limit));
  };
  addQuoted("name", node.name, 60);
  addQuoted("desc", node.description, 60);
  addQuoted("val", node.value, 40);

  // The map puts the properties in name order whatever their order in the node, and a later
  // duplicate overwrites an earlier one.
  std::map<std::string, std::string> salient;
  if (node.properties)
    for (const AXNode::Property& property : *node.properties) {
      if (!FeatureExtractor::isSalientProperty(property.name) || !property.value.value) continue;
      std::string text = property.value.value->asString();
      // Compared in any case, so "False" is dropped too; "0" is not, so level=0 stays in.
      if (text.empty() || base::asciiLower(text) == "false") continue;
      salient[property.name] = std::move(text);
    }
  // Property values go in without quotes and without a length limit, unlike the three texts above.
  for (const auto& [name, text] : salient) feature += " " + name + "=" + text;

  if (auto ancestor = meaningfulAncestor(node, index)) {
    feature += " in=" + ancestor->role;
    if (!ancestor->name.empty())
      feature += " under=" + FeatureExtractor::quoted(FeatureExtractor::clean(ancestor->name, 40));
  }
  return feature;
}

}  // namespace

std::vector<FeatureExtractor::Candidate> FeatureExtractor::extractAll(const std::vector<AXNode>& nodes) {
  TreeIndex index(nodes);
  std::vector<Candidate> candidates;
  // Each candidate holds a copy of its node, so the result does not depend on the list afterwards.
  for (const AXNode& node : nodes)
    if (auto feature = featureStringIn(node, index)) candidates.push_back({node, std::move(*feature)});
  return candidates;
}

}  // namespace vexa
