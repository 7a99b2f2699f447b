// The AT-SPI roles desktop applications use, as the AX names read them.
#include "platform/linux/atspi_roles.h"

#include <gtest/gtest.h>

namespace vexa::platform::atspi {
namespace {

// One row of the table: the facts go straight to axRole, without a node or needsFact, so a row may
// combine any role with any facts.
struct RoleCase {
  const char* name;
  RoleFacts facts;
  const char* role;
  const char* subrole;
};

// Fields not named keep their RoleFacts defaults: not editable, not multi-line, not selectable, no
// known parent and no ARIA role. The "read-only text" and "drop-down combo box" rows rely on that.
RoleFacts facts(AtspiRole role) { return RoleFacts{.role = role}; }
RoleFacts editable(AtspiRole role, bool multiLine = false) {
  return RoleFacts{.role = role, .editable = true, .multiLine = multiLine};
}
// The parent is what separates the three MENU rows: a combo box gives AXMenu, a menu bar
// AXMenuBarItem, another menu AXMenuItem.
RoleFacts under(AtspiRole role, AtspiRole parent) { return RoleFacts{.role = role, .parentRole = parent}; }
// Leaves editable false, which the "search box" row can afford: an ENTRY is AXTextField either
// way, so the searchbox rule applies. With TEXT the role would be AXStaticText and the subrole
// would stay empty.
RoleFacts aria(AtspiRole role, const char* xmlRoles) { return RoleFacts{.role = role, .xmlRoles = xmlRoles}; }

// Separate from the kRoles in atspi_roles.cpp, as both sit in unnamed namespaces. Expected names
// are written out here, so a changed row there fails its case instead of moving the expectation
// along with it.
const RoleCase kRoles[] = {
    {"frame", facts(ATSPI_ROLE_FRAME), "AXWindow", "AXStandardWindow"},
    {"dialog", facts(ATSPI_ROLE_DIALOG), "AXWindow", "AXDialog"},
    {"alert", facts(ATSPI_ROLE_ALERT), "AXWindow", "AXDialog"},
    {"file chooser", facts(ATSPI_ROLE_FILE_CHOOSER), "AXWindow", "AXDialog"},
    {"filler", facts(ATSPI_ROLE_FILLER), "AXGroup", ""},
    {"panel", facts(ATSPI_ROLE_PANEL), "AXGroup", ""},
    {"page tab list", facts(ATSPI_ROLE_PAGE_TAB_LIST), "AXTabGroup", ""},
    {"page tab", facts(ATSPI_ROLE_PAGE_TAB), "AXRadioButton", "AXTabButton"},
    {"tree table", facts(ATSPI_ROLE_TREE_TABLE), "AXOutline", ""},
    {"table cell", facts(ATSPI_ROLE_TABLE_CELL), "AXCell", ""},
    {"spin button", facts(ATSPI_ROLE_SPIN_BUTTON), "AXIncrementor", ""},
    {"drop-down combo box", facts(ATSPI_ROLE_COMBO_BOX), "AXPopUpButton", ""},
    {"editable combo box", editable(ATSPI_ROLE_COMBO_BOX), "AXComboBox", ""},
    {"combo box's menu", under(ATSPI_ROLE_MENU, ATSPI_ROLE_COMBO_BOX), "AXMenu", ""},
    {"menu of a menu bar", under(ATSPI_ROLE_MENU, ATSPI_ROLE_MENU_BAR), "AXMenuBarItem", ""},
    {"submenu", under(ATSPI_ROLE_MENU, ATSPI_ROLE_MENU), "AXMenuItem", ""},
    {"popup menu", facts(ATSPI_ROLE_POPUP_MENU), "AXMenu", ""},
    {"toggle button", facts(ATSPI_ROLE_TOGGLE_BUTTON), "AXCheckBox", "AXToggle"},
    {"radio button", facts(ATSPI_ROLE_RADIO_BUTTON), "AXRadioButton", ""},
    {"check box", facts(ATSPI_ROLE_CHECK_BOX), "AXCheckBox", ""},
    {"push button", facts(ATSPI_ROLE_PUSH_BUTTON), "AXButton", ""},
    {"link", facts(ATSPI_ROLE_LINK), "AXLink", ""},
    {"document frame", facts(ATSPI_ROLE_DOCUMENT_FRAME), "AXGroup", ""},
    {"document web", facts(ATSPI_ROLE_DOCUMENT_WEB), "AXWebArea", ""},
    {"entry", editable(ATSPI_ROLE_ENTRY), "AXTextField", ""},
    {"multi-line text", editable(ATSPI_ROLE_TEXT, true), "AXTextArea", ""},
    {"read-only text", facts(ATSPI_ROLE_TEXT), "AXStaticText", ""},
    {"edit bar", editable(ATSPI_ROLE_EDITBAR), "AXTextField", ""},
    {"password text", facts(ATSPI_ROLE_PASSWORD_TEXT), "AXTextField", "AXSecureTextField"},
    {"terminal", facts(ATSPI_ROLE_TERMINAL), "AXTextArea", ""},
    {"canvas", facts(ATSPI_ROLE_CANVAS), "AXGroup", ""},
    {"label", facts(ATSPI_ROLE_LABEL), "AXStaticText", ""},
    {"selectable list item", RoleFacts{.role = ATSPI_ROLE_LIST_ITEM, .selectable = true}, "AXRow", ""},
    {"search box", aria(ATSPI_ROLE_ENTRY, "searchbox"), "AXTextField", "AXSearchField"},
    {"navigation landmark", aria(ATSPI_ROLE_LANDMARK, "navigation"), "AXGroup", "AXLandmarkNavigation"},
    {"ARIA form", aria(ATSPI_ROLE_SECTION, "form"), "AXForm", ""},
    {"a role with no counterpart", facts(ATSPI_ROLE_UNKNOWN), "AXGroup", ""},
    {"a newer role", facts(ATSPI_ROLE_MARK), "AXGroup", ""},
};

// Checks the roles listed above, not each AtspiRole value; a newly mapped role is covered once it
// has a row.
TEST(AtspiRolesTest, EveryDesktopRoleHasAnAXRole) {
  for (const auto& c : kRoles) {
    // Adds the row's name to a failure message. The EXPECT checks do not stop the test, so one run
    // reports all the rows that differ.
    SCOPED_TRACE(c.name);
    AXRoleName name = axRole(c.facts);
    EXPECT_EQ(name.role, c.role);
    EXPECT_EQ(name.subrole, c.subrole);
  }
}

}  // namespace
}  // namespace vexa::platform::atspi
