/*
 * Works out an element's AX role, asking the node only for the facts its AT-SPI role depends on
 * and keeping the answer for later calls.
 */
#include "platform/linux/atspi_node.h"

namespace vexa::platform::atspi {

const AXRoleName& AtspiNode::roleName() {
  static const AXRoleName unreadable{"", ""};
  if (roleName_) return *roleName_;
  RoleFacts facts;
  facts.role = role();
  // Returned without being stored in roleName_, so the next call asks for the role again instead
  // of keeping a failed read.
  if (facts.role == ATSPI_ROLE_INVALID) return unreadable;
  if (needsFact(facts.role, Fact::states)) {
    StateBits s = states();
    facts.editable = s.has(ATSPI_STATE_EDITABLE);
    facts.multiLine = s.has(ATSPI_STATE_MULTI_LINE);
    facts.selectable = s.has(ATSPI_STATE_SELECTABLE);
  }
  if (needsFact(facts.role, Fact::parentRole)) facts.parentRole = parentRole();
  if (needsFact(facts.role, Fact::xmlRoles)) facts.xmlRoles = objectAttribute("xml-roles").value_or("");
  roleName_ = axRole(facts);
  return *roleName_;
}

bool isMenuRole(AtspiRole role) {
  return role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU ||
         role == ATSPI_ROLE_MENU_ITEM;
}

bool shownChild(AtspiRole parentRole, AtspiRole childRole, StateBits childStates) {
  // Under a menu role the child's states are not looked at, so even a hidden item counts as shown.
  if (isMenuRole(parentRole)) return true;
  return childStates.shown() && childRole != ATSPI_ROLE_MENU_BAR;
}

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_COLOR_CHOOSER ||
         role == ATSPI_ROLE_FONT_CHOOSER;
}

}  // namespace vexa::platform::atspi
