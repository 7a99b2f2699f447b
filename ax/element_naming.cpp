/*
 * Turns a node's attributes into a tool: a name the agent can call, a description and the prefix
 * that later selects the action. The role decides the prefix, while the label comes from the
 * node's own texts or, for rows and cells, from nested text. Labels and values are redacted before
 * a name or description is built from them. Repeated names are numbered through the caller's
 * counter table, which one scan must share across its makeElement and noteBodyTools calls. A node
 * without a usable label yields nothing.
 */
#include <algorithm>
#include <set>
#include <string_view>

#include "ax/ax_scanner.h"
#include "ax/role_text.h"
#include "base/regex.h"
#include "base/secret_redactor.h"
#include "base/text.h"

namespace vexa {

using platform::AXElementRef;
using platform::AXError;

namespace {

// The child-text search stops this deep; real rows nest text a few levels down.
constexpr int kChildTextDepth = 12;

// The first use of a name reads 0 and keeps it bare; the second reads 1 and gets "_2". The prefix
// is part of the key, so click_bold and toggle_bold are counted apart.
std::string numbered(const std::string& base, NameCounts& counts) {
  int64_t n = counts[base]++;
  return n == 0 ? base : base + "_" + std::to_string(n + 1);
}

// Searches depth first in child order and returns the first non-empty static text, its value
// before its title. Cells and groups are the roles it descends into, so text below an image, for
// instance, is not found.
std::optional<std::string> childTextAt(const AXElementRef& element, int depth) {
  // The element's own children are read at depth 0, so the deepest children read are those at
  // depth 12.
  if (depth > kChildTextDepth) return std::nullopt;
  for (auto& child : AXScanner::children(element)) {
    auto role = AXScanner::stringAttribute(child, "AXRole").value_or("");
    if (role == "AXStaticText") {
      if (auto v = AXScanner::stringAttribute(child, "AXValue"); v && !v->empty()) return v;
      if (auto t = AXScanner::stringAttribute(child, "AXTitle"); t && !t->empty()) return t;
    } else if (role == "AXCell" || role == "AXGroup") {
      if (auto found = childTextAt(child, depth + 1)) return found;
    }
  }
  return std::nullopt;
}

// True needs a non-null element, a successful query and a positive answer; a failed query counts
// as not settable.
bool isSettable(const AXElementRef& element, const std::string& attribute) {
  bool settable = false;
  return element && element->isAttributeSettable(attribute, settable) == AXError::success && settable;
}

// Pop-up buttons and combo boxes take text when their value is settable or
// they hold a text field; otherwise they only open.
std::string popUpPrefix(const AXElementRef& element) {
  if (isSettable(element, "AXValue")) return "fill";
  // Looks at direct children alone; a text field nested deeper leaves the prefix at "open".
  for (auto& child : AXScanner::children(element)) {
    auto role = AXScanner::stringAttribute(child, "AXRole").value_or("");
    if (role == "AXTextField" || role == "AXTextArea") return "fill";
  }
  return "open";
}

std::string describe(const std::string& prefix, bool noteBody, const std::string& role, const std::string& label,
                     const std::optional<std::string>& redactedValue) {
  // Fill values are cut to 100 graphemes, so no visible character is split. Slider and dropdown
  // values are shown whole.
  auto shown = [&] { return base::graphemePrefix(redactedValue.value_or(""), 100); };
  if (prefix == "fill" && noteBody)
    return "DESTRUCTIVE: replaces the entire note body. Use append_note_body to add without losing existing "
           "content. Current value: '" + shown() + "'";
  if (prefix == "fill") return "Fill '" + label + "' text field. Current value: '" + shown() + "'";
  // Just the text "1" reads as checked; a missing value or any other reads as unchecked.
  if (prefix == "toggle")
    return "Toggle '" + label + "' checkbox. Currently: " + (redactedValue == "1" ? "checked" : "unchecked");
  // Descriptions reach the agent, so the value shown is the redacted one.
  if (prefix == "set") return "Set '" + label + "' slider. Current value: " + redactedValue.value_or("unknown");
  if (prefix == "open") return "Open '" + label + "' dropdown. Current value: '" + redactedValue.value_or("") + "'";
  return base::unicodeUpperFirst(prefix) + " '" + label + "' " + ax::roleText(role);
}

// The tool kind each role makes; "" never makes one. A role not listed makes
// a click tool when it presses.
constexpr std::pair<std::string_view, std::string_view> kRolePrefixes[] = {
    {"AXButton", "click"},      {"AXMenuButton", "click"},  {"AXTextField", "fill"},  {"AXTextArea", "fill"},
    {"AXSecureTextField", "fill"}, {"AXCheckBox", "toggle"}, {"AXRadioButton", "select"}, {"AXMenuItem", "select"},
    {"AXPopUpButton", "open"},  {"AXComboBox", "open"},     {"AXSlider", "set"},      {"AXTabGroup", ""},
    {"AXRadioGroup", ""},       {"AXLink", "click"},        {"AXRow", "click"},       {"AXCell", "click"},
};

// Keeps two answers apart that roleTool relies on: no value for a role that is not listed, and an
// empty string for one that is listed but makes no tool.
std::optional<std::string> listedPrefix(const std::string& role) {
  for (const auto& [listed, prefix] : kRolePrefixes)
    if (listed == role) return std::string(prefix);
  return std::nullopt;
}

}  // namespace

AXScanner::RoleTool AXScanner::roleTool(const std::string& role) {
  auto prefix = listedPrefix(role);
  if (!prefix) return RoleTool::whenPressable;
  return prefix->empty() ? RoleTool::never : RoleTool::always;
}

std::string AXScanner::firstLabel(const std::string& a, const std::string& b, const std::string& c,
                                  const std::string& d) {
  // The order of the arguments is the order of preference. A generated identifier is passed over
  // like an empty text, so a later candidate can still supply the label.
  for (auto* candidate : {&a, &b, &c, &d})
    if (!candidate->empty() && !isGeneratedIdentifier(*candidate)) return *candidate;
  return "";
}

bool AXScanner::isGeneratedIdentifier(const std::string& identifier) {
  if (identifier.empty()) return false;
  if (identifier.starts_with("_NS")) return true;  // covers "_NS:" too
  static const auto icm = base::Regex::compile(R"(^ICM[A-Z][A-Za-z0-9]*$)");
  // The class suffix is required: NSOutlineView counts as generated, NSButton does not.
  static const auto nsClass = base::Regex::compile(R"(^NS[A-Z][A-Za-z0-9]*(Cell|View|Controller|Group)$)");
  return icm->matchesWhole(identifier) || nsClass->matchesWhole(identifier);
}

std::string AXScanner::slugify(const std::string& text) {
  static const auto nonSlug = base::Regex::compile("[^a-z0-9]+");
  // Each run of other characters becomes one underscore, so "Save As…" turns into "save_as_" and,
  // once trimmed, "save_as". Letters outside a-z are replaced as well.
  std::string slug = nonSlug->replaceAll(base::unicodeLower(text), "_");
  // By now the text is plain ASCII, so cutting at 40 bytes cannot split a character. Text made of
  // symbols alone gives an empty slug.
  return std::string(base::trimmed(slug, "_").substr(0, 40));
}

std::optional<std::string> AXScanner::childText(const AXElementRef& element) { return childTextAt(element, 0); }

bool AXScanner::supportsAction(const AXElementRef& element, const std::string& action) {
  std::vector<std::string> names;
  // A null element or a failed query counts as not supporting the action.
  if (!element || element->copyActionNames(names) != AXError::success) return false;
  return std::find(names.begin(), names.end(), action) != names.end();
}

std::optional<AXElement> AXScanner::makeElement(const NodeAttributes& node, const AXElementRef& ref,
                                                NameCounts& toolNames, const std::optional<std::string>& containerId) {
  const std::string& role = node.role;
  std::string label = firstLabel(node.title, node.description, node.identifier, node.placeholder);
  std::string prefix;
  switch (roleTool(role)) {
    case RoleTool::never:
      return std::nullopt;
    case RoleTool::whenPressable:
      // An unlisted role needs a label of its own, because nested text is read just for rows and
      // cells. Testing the label first also spares the action query for unlabelled nodes.
      if (label.empty() || !supportsAction(ref, "AXPress")) return std::nullopt;
      prefix = "click";
      break;
    case RoleTool::always:
      // The dereference holds because roleTool answers always just for a listed role with a
      // non-empty prefix.
      prefix = *listedPrefix(role);
      break;
  }
  if (prefix == "open") prefix = popUpPrefix(ref);
  // "outline row" says nothing about the content, so it is treated like a missing label. This must
  // come before the empty-label exit, or rows that have nothing but nested text would be lost.
  if (role == "AXRow" && (label.empty() || label == "outline row")) label = childText(ref).value_or("");
  if (role == "AXCell" && label.empty()) label = childText(ref).value_or("");
  if (label.empty()) return std::nullopt;

  // Must precede the slug and the description, since both repeat the label.
  label = SecretRedactor::redact(label);
  bool noteBody = role == "AXTextArea" && prefix == "fill" && base::unicodeLower(label).find("note body") != std::string::npos;
  // A note body gets a fixed name in place of its label, and noteBodyTools recognises it by that
  // name.
  std::string base = noteBody ? "replace_note_body" : prefix + "_" + slugify(label);

  std::optional<std::string> value;
  if (node.value) value = SecretRedactor::redact(*node.value);

  AXElement element;
  // Counted after the last early return, so a node that yields no tool does not use up a number.
  element.toolName = numbered(base, toolNames);
  element.toolPrefix = prefix;
  element.role = role;
  element.title = label;
  element.value = value;
  element.enabled = node.enabled;
  element.elementRef = ref;
  element.description = describe(prefix, noteBody, role, label, value);
  element.containerId = containerId;
  return element;
}

std::optional<AXElement> AXScanner::noteBodyTools(const AXElement& element, NameCounts& toolNames,
                                                  const std::optional<std::string>& containerId) {
  // The second test catches numbered names such as replace_note_body_2.
  if (element.toolName != "replace_note_body" && !element.toolName.starts_with("replace_note_body_"))
    return std::nullopt;
  // The copy keeps the same element reference, title and value, so both tools act on one text
  // area. The prefix "append" then makes performElementAction add to the text where "fill"
  // replaces it.
  AXElement append = element;
  append.toolName = numbered("append_note_body", toolNames);
  append.toolPrefix = "append";
  append.description = "Append text to the end of the current note body (non-destructive).";
  append.containerId = containerId;
  return append;
}

}  // namespace vexa
