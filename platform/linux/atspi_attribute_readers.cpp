#include "platform/linux/atspi_attribute_readers.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/linux/atspi_window_title.h"

namespace vexa::platform::atspi {

namespace {

bool isGeneratedViewId(const std::string& id) {
  constexpr std::string_view prefix = "view_";
  if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(id.begin() + prefix.size(), id.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Controls that toolkits leave unnamed and place after a label instead.
bool takesPrecedingLabel(AtspiRole role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT ||
         role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SPIN_BUTTON ||
         role == ATSPI_ROLE_CHECK_BOX;
}

}  // namespace

// A relation read on every node would double the cost of a scan.
bool isLabelledControl(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_LINK:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_PAGE_TAB:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TREE_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TABLE_CELL:
      return true;
    default:
      return takesPrecedingLabel(role);
  }
}

namespace {

AXError text(const std::optional<std::string>& read, AXValue& value) {
  if (!read) return AXError::cannotComplete;
  value = *read;
  return AXError::success;
}

AXError readRole(AtspiNode& node, AXValue& value) {
  const auto& name = node.roleName();
  if (name.role.empty()) return AXError::cannotComplete;
  value = name.role;
  return AXError::success;
}

AXError readSubrole(AtspiNode& node, AXValue& value) {
  const auto& name = node.roleName();
  if (name.role.empty()) return AXError::cannotComplete;
  if (name.subrole.empty()) return AXError::noValue;
  value = name.subrole;
  return AXError::success;
}

AXError readTitle(AtspiNode& node, AXValue& value) {
  if (node.role() == ATSPI_ROLE_INVALID) return AXError::cannotComplete;
  if (isWindowRole(node.role())) {
    auto name = node.name();
    if (!name) return AXError::cannotComplete;
    value = name->empty() ? x11TitleOf(node).value_or("") : *name;
    return AXError::success;
  }
  if (!node.name()) return AXError::cannotComplete;
  value = titleOf(node);
  return AXError::success;
}

AXError readDescription(AtspiNode& node, AXValue& value) {
  auto description = node.description();
  if (description && description->empty() && isLabelledControl(node.role())) {
    auto described = node.relationTargetName(ATSPI_RELATION_DESCRIBED_BY);
    if (described) description = described;
  }
  return text(description, value);
}

AXError readIdentifier(AtspiNode& node, AXValue& value) {
  std::string id = node.accessibleId();
  // Chromium numbers its own views ("view_1012"): a counter, not a name.
  if (isGeneratedViewId(id)) id.clear();
  // Web content carries the element's id attribute instead.
  if (id.empty()) id = node.objectAttribute("id").value_or("");
  value = id;
  return AXError::success;
}

AXError readPlaceholder(AtspiNode& node, AXValue& value) {
  if (!isTextRole(node.roleName().role)) return AXError::attributeUnsupported;
  auto placeholder = node.objectAttribute("placeholder-text");
  if (!placeholder) return AXError::noValue;
  value = *placeholder;
  return AXError::success;
}

AXError readValue(AtspiNode& node, AXValue& value) {
  const auto& name = node.roleName();
  // A password field's text is never read, whatever asks for it.
  if (name.subrole == "AXSecureTextField") return AXError::noValue;
  if (name.role == "AXCheckBox" || name.role == "AXRadioButton") {
    StateBits states = node.states();
    if (states.defunct()) return AXError::invalidUIElement;
    bool on = states.has(ATSPI_STATE_CHECKED) || states.has(ATSPI_STATE_PRESSED) ||
              (name.subrole == "AXTabButton" && states.has(ATSPI_STATE_SELECTED));
    value = on ? 1.0 : 0.0;
    return AXError::success;
  }
  if (isRangeRole(name.role)) {
    if (!node.has(Interface::value)) return AXError::noValue;
    auto current = node.currentValue();
    if (!current) return AXError::cannotComplete;
    value = *current;
    return AXError::success;
  }
  if (isTextRole(name.role) || name.role == "AXStaticText" || name.role == "AXPopUpButton") {
    if (node.has(Interface::text)) {
      if (auto contents = node.text()) {
        value = *contents;
        return AXError::success;
      }
    }
    // Labels and drop-downs without a text interface show their name.
    if (name.role == "AXStaticText" || name.role == "AXPopUpButton") return text(node.name(), value);
  }
  return AXError::noValue;
}

AXError readState(AtspiNode& node, AtspiStateType state, AXValue& value) {
  StateBits states = node.states();
  if (states.defunct()) return AXError::invalidUIElement;
  value = states.has(state);
  return AXError::success;
}

AXError readEnabled(AtspiNode& node, AXValue& value) {
  StateBits states = node.states();
  if (states.defunct()) return AXError::invalidUIElement;
  value = states.has(ATSPI_STATE_ENABLED) || states.has(ATSPI_STATE_SENSITIVE);
  return AXError::success;
}

AXError readFocused(AtspiNode& node, AXValue& value) { return readState(node, ATSPI_STATE_FOCUSED, value); }
AXError readSelected(AtspiNode& node, AXValue& value) { return readState(node, ATSPI_STATE_SELECTED, value); }

AXError readPosition(AtspiNode& node, AXValue& value) {
  if (!node.has(Interface::component)) return AXError::attributeUnsupported;
  auto point = node.position();
  if (!point) return AXError::cannotComplete;
  value = *point;
  return AXError::success;
}

AXError readSize(AtspiNode& node, AXValue& value) {
  if (!node.has(Interface::component)) return AXError::attributeUnsupported;
  auto size = node.size();
  if (!size) return AXError::cannotComplete;
  value = *size;
  return AXError::success;
}

AXError readChildren(AtspiNode& node, AXValue& value) {
  auto children = node.shownChildren();
  if (!children) return AXError::cannotComplete;
  value = std::move(*children);
  return AXError::success;
}

AXError readParent(AtspiNode& node, AXValue& value) {
  auto parent = node.parent();
  if (!parent) return AXError::noValue;
  value = parent;
  return AXError::success;
}

using Reader = AXError (*)(AtspiNode&, AXValue&);

constexpr std::pair<std::string_view, Reader> kReaders[] = {
    {"AXRole", readRole},
    {"AXSubrole", readSubrole},
    {"AXTitle", readTitle},
    {"AXDescription", readDescription},
    {"AXIdentifier", readIdentifier},
    {"AXPlaceholderValue", readPlaceholder},
    {"AXValue", readValue},
    {"AXEnabled", readEnabled},
    {"AXFocused", readFocused},
    {"AXSelected", readSelected},
    {"AXPosition", readPosition},
    {"AXSize", readSize},
    {"AXChildren", readChildren},
    {"AXParent", readParent},
};

}  // namespace

std::string titleOf(AtspiNode& node) {
  std::string name = node.name().value_or("");
  // Drop-downs name themselves after their current choice; their label is
  // the stable name.
  bool dropDown = node.roleName().role == "AXPopUpButton";
  if (!name.empty() && !dropDown) return name;
  if (!isLabelledControl(node.role())) return name;
  auto label = node.relationTargetName(ATSPI_RELATION_LABELLED_BY);
  if (label && !label->empty()) return *label;
  if (!name.empty()) return name;
  if (takesPrecedingLabel(node.role())) return node.precedingLabel().value_or("");
  return "";
}

bool isRangeRole(const std::string& axRole) {
  return axRole == "AXSlider" || axRole == "AXIncrementor" || axRole == "AXScrollBar" ||
         axRole == "AXProgressIndicator" || axRole == "AXLevelIndicator";
}

bool isTextRole(const std::string& axRole) {
  return axRole == "AXTextField" || axRole == "AXTextArea" || axRole == "AXComboBox";
}

AXError readAttribute(AtspiNode& node, const std::string& attribute, AXValue& value) {
  for (const auto& [name, reader] : kReaders)
    if (name == attribute) return reader(node, value);
  return AXError::attributeUnsupported;
}

}  // namespace vexa::platform::atspi
