/*
 * Translates between the AT-SPI and AX vocabularies with fixed tables and a few rules. For roles,
 * a reader asks needsFact which details matter for an AT-SPI role, puts them in a RoleFacts and
 * passes that to axRole, so the two functions have to agree on which role uses which fact. For
 * events, eventTypesFor turns an AX notification into AT-SPI event types, and eventMatches tells
 * whether an arriving event answers one of them. Action names need only axAction.
 */
#include "platform/linux/atspi_roles.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "base/text.h"

namespace vexa::platform::atspi {

namespace {

// AT-SPI role -> AX role (and subrole). Roles not listed read as AXGroup,
// so their children are still walked. The rows below the table handle what
// depends on more than the role:
//   TEXT, ENTRY,
//   EDITBAR          AXTextField, or AXTextArea when multi-line; TEXT that
//                    is not editable is AXStaticText
//   PASSWORD_TEXT    AXTextField with subrole AXSecureTextField; its text is
//                    never read (see atspi_element.cpp)
//   COMBO_BOX        AXComboBox when editable, else AXPopUpButton
//   MENU, MENU_ITEM  AXMenuBarItem directly under a menu bar; a MENU under a
//                    combo box is its list (AXMenu); a MENU elsewhere is the
//                    item that opens a submenu (AXMenuItem)
//   LIST_ITEM        AXRow when selectable (list views), else AXGroup (the
//                    items of a document's lists)
//   any role whose xml-roles names an ARIA landmark takes the landmark's
//   AXLandmark* subrole; a generic container whose xml-roles is "form" is
//   AXForm; an ARIA searchbox is AXTextField/AXSearchField
struct RoleRow {
  AtspiRole role;
  const char* axRole;
  const char* axSubrole;
};

// A role with its own case in axRole never reaches this table, so a row for it here would have no
// effect. The plain AXGroup rows give the same result as having no row.
constexpr RoleRow kRoles[] = {
    {ATSPI_ROLE_APPLICATION, "AXApplication", ""},
    {ATSPI_ROLE_FRAME, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_WINDOW, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_ALERT, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_FILE_CHOOSER, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_COLOR_CHOOSER, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_FONT_CHOOSER, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton", ""},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton", ""},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", "AXToggle"},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", ""},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", ""},
    {ATSPI_ROLE_SLIDER, "AXSlider", ""},
    {ATSPI_ROLE_DIAL, "AXSlider", ""},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", ""},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", ""},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", ""},
    {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator", ""},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar", ""},
    {ATSPI_ROLE_POPUP_MENU, "AXMenu", ""},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem", ""},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem", ""},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem", ""},
    {ATSPI_ROLE_LINK, "AXLink", ""},
    {ATSPI_ROLE_LABEL, "AXStaticText", ""},
    {ATSPI_ROLE_STATIC, "AXStaticText", ""},
    {ATSPI_ROLE_CAPTION, "AXStaticText", ""},
    {ATSPI_ROLE_ACCELERATOR_LABEL, "AXStaticText", ""},
    {ATSPI_ROLE_HEADING, "AXHeading", ""},
    {ATSPI_ROLE_IMAGE, "AXImage", ""},
    {ATSPI_ROLE_ICON, "AXImage", ""},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", ""},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", "AXTabButton"},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar", ""},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", ""},
    {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup", ""},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", ""},
    {ATSPI_ROLE_FORM, "AXForm", ""},
    {ATSPI_ROLE_TABLE, "AXTable", ""},
    {ATSPI_ROLE_TREE, "AXOutline", ""},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline", ""},
    {ATSPI_ROLE_TABLE_ROW, "AXRow", ""},
    {ATSPI_ROLE_TREE_ITEM, "AXRow", "AXOutlineRow"},
    {ATSPI_ROLE_TABLE_CELL, "AXCell", ""},
    {ATSPI_ROLE_COLUMN_HEADER, "AXCell", ""},
    {ATSPI_ROLE_ROW_HEADER, "AXCell", ""},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, "AXCell", ""},
    {ATSPI_ROLE_TABLE_ROW_HEADER, "AXCell", ""},
    {ATSPI_ROLE_LIST, "AXList", ""},
    {ATSPI_ROLE_LIST_BOX, "AXList", ""},
    {ATSPI_ROLE_DESCRIPTION_LIST, "AXList", ""},
    {ATSPI_ROLE_ARTICLE, "AXArticle", ""},
    {ATSPI_ROLE_TOOL_TIP, "AXHelpTag", ""},
    {ATSPI_ROLE_SEPARATOR, "AXSplitter", ""},
    {ATSPI_ROLE_PANEL, "AXGroup", ""},
    {ATSPI_ROLE_FILLER, "AXGroup", ""},
    {ATSPI_ROLE_GROUPING, "AXGroup", ""},
    {ATSPI_ROLE_SECTION, "AXGroup", ""},
    {ATSPI_ROLE_PARAGRAPH, "AXGroup", ""},
    {ATSPI_ROLE_BLOCK_QUOTE, "AXGroup", ""},
    {ATSPI_ROLE_LANDMARK, "AXGroup", ""},
    {ATSPI_ROLE_HEADER, "AXGroup", ""},
    {ATSPI_ROLE_FOOTER, "AXGroup", ""},
    {ATSPI_ROLE_STATUS_BAR, "AXGroup", ""},
    {ATSPI_ROLE_INFO_BAR, "AXGroup", ""},
    {ATSPI_ROLE_NOTIFICATION, "AXGroup", ""},
    {ATSPI_ROLE_LOG, "AXGroup", ""},
    {ATSPI_ROLE_VIEWPORT, "AXGroup", ""},
    {ATSPI_ROLE_ROOT_PANE, "AXGroup", ""},
    {ATSPI_ROLE_LAYERED_PANE, "AXGroup", ""},
    {ATSPI_ROLE_INTERNAL_FRAME, "AXGroup", ""},
    {ATSPI_ROLE_EMBEDDED, "AXGroup", ""},
    {ATSPI_ROLE_CANVAS, "AXGroup", ""},
    {ATSPI_ROLE_PAGE, "AXGroup", ""},
    {ATSPI_ROLE_DESCRIPTION_TERM, "AXGroup", ""},
    {ATSPI_ROLE_DESCRIPTION_VALUE, "AXGroup", ""},
    {ATSPI_ROLE_DOCUMENT_FRAME, "AXGroup", ""},
    {ATSPI_ROLE_DOCUMENT_TEXT, "AXTextArea", ""},
    {ATSPI_ROLE_TERMINAL, "AXTextArea", ""},
};

// ARIA landmark roles (first word of xml-roles) -> AX landmark subroles.
constexpr std::pair<const char*, const char*> kLandmarks[] = {
    {"main", "AXLandmarkMain"},
    {"navigation", "AXLandmarkNavigation"},
    {"banner", "AXLandmarkBanner"},
    {"contentinfo", "AXLandmarkContentInfo"},
    {"search", "AXLandmarkSearch"},
    {"complementary", "AXLandmarkComplementary"},
    {"region", "AXLandmarkRegion"},
};

// Stream extraction skips leading blanks and stops at the next one, so "banner region" gives
// "banner". Blank text gives an empty word, which matches none of the ARIA names axRole compares
// with.
std::string firstWord(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}


}  // namespace

// Has to keep step with axRole: a fact that axRole consults but this function does not ask for
// stays at its RoleFacts default when AtspiNode::roleName fills the facts. A combo box left out of
// the states case, for example, would always read as AXPopUpButton.
bool needsFact(AtspiRole role, Fact fact) {
  switch (fact) {
    case Fact::states:
      return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_EDITBAR ||
             role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_LIST_ITEM;
    case Fact::parentRole:
      return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM;
    // These are mostly the generic containers that can carry a landmark or form role; ENTRY is
    // here for the searchbox rule. For other roles roleName leaves xmlRoles empty, and the ARIA
    // rules at the end of axRole then change nothing.
    case Fact::xmlRoles:
      return role == ATSPI_ROLE_LANDMARK || role == ATSPI_ROLE_SECTION || role == ATSPI_ROLE_FORM ||
             role == ATSPI_ROLE_HEADER || role == ATSPI_ROLE_FOOTER || role == ATSPI_ROLE_ENTRY ||
             role == ATSPI_ROLE_PANEL;
  }
  return false;
}

// Works in two steps: the switch settles role and subrole from the AT-SPI role and its facts, then
// the ARIA rules adjust that result. The order matters because the searchbox and form rules test
// the role the switch chose.
AXRoleName axRole(const RoleFacts& f) {
  AXRoleName name{"AXGroup", ""};
  switch (f.role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_EDITBAR:
      // Only TEXT becomes static text for want of the editable state, and it does so even when
      // multi-line. An ENTRY or EDITBAR stays a field or text area whether or not it is editable.
      if (f.role == ATSPI_ROLE_TEXT && !f.editable)
        name = {"AXStaticText", ""};
      else
        name = {f.multiLine ? "AXTextArea" : "AXTextField", ""};
      break;
    case ATSPI_ROLE_PASSWORD_TEXT:
      name = {"AXTextField", "AXSecureTextField"};
      break;
    case ATSPI_ROLE_COMBO_BOX:
      name = {f.editable ? "AXComboBox" : "AXPopUpButton", ""};
      break;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_ITEM:
      // The menu bar test comes first and covers both roles. An unreadable parent falls through to
      // AXMenuItem, as does a MENU_ITEM directly under a combo box, since only a MENU counts as
      // the combo box's list.
      if (f.parentRole == ATSPI_ROLE_MENU_BAR)
        name = {"AXMenuBarItem", ""};
      else if (f.role == ATSPI_ROLE_MENU && f.parentRole == ATSPI_ROLE_COMBO_BOX)
        name = {"AXMenu", ""};
      else
        name = {"AXMenuItem", ""};
      break;
    case ATSPI_ROLE_LIST_ITEM:
      name = {f.selectable ? "AXRow" : "AXGroup", ""};
      break;
    default:
      // A role without a row keeps the AXGroup set at the top. The break leaves this loop only, so
      // the ARIA rules below still run.
      for (const auto& row : kRoles)
        if (row.role == f.role) {
          name = {row.axRole, row.axSubrole};
          break;
        }
  }
  std::string aria = base::asciiLower(firstWord(f.xmlRoles));
  // Replaces the subrole and leaves the role alone: a SECTION with xml-roles "main" becomes
  // AXGroup with AXLandmarkMain.
  for (const auto& [ariaRole, subrole] : kLandmarks)
    if (aria == ariaRole) name.subrole = subrole;
  // Limited to AXTextField, so a multi-line search entry, already AXTextArea by now, gets no
  // search subrole.
  if (aria == "searchbox" && name.role == "AXTextField") name.subrole = "AXSearchField";
  // ATSPI_ROLE_FORM has its AXForm from the table; this catches containers such as a SECTION or
  // PANEL marked as a form in ARIA.
  if (aria == "form" && name.role == "AXGroup") name.role = "AXForm";
  return name;
}

// Apart from letter case the whole name has to match: "Show Menu" is found as "show menu", while a
// name that merely contains a listed verb gives none. Several names share one AX action, so
// translating an element's full list can yield AXPress more than once.
std::optional<std::string> axAction(const std::string& atspiActionName) {
  // Lower-cased toolkit action names; AXPress covers every "do what a click
  // does" verb. Chromium's "clickAncestor" (the text inside a link) is left
  // out: the element itself does nothing, its ancestor does.
  static const std::map<std::string, std::string> actions = {
      {"press", "AXPress"},         {"click", "AXPress"},        {"activate", "AXPress"},
      {"toggle", "AXPress"},        {"jump", "AXPress"},         {"check", "AXPress"},
      {"uncheck", "AXPress"},       {"select", "AXPress"},
      {"open", "AXOpen"},           {"showmenu", "AXShowMenu"},  {"show menu", "AXShowMenu"},
      {"menu", "AXShowMenu"},       {"increase", "AXIncrement"}, {"decrease", "AXDecrement"},
      {"confirm", "AXConfirm"},     {"cancel", "AXCancel"},      {"expand or contract", "AXPress"},
  };
  auto it = actions.find(base::asciiLower(atspiActionName));
  if (it == actions.end()) return std::nullopt;
  return it->second;
}

// Names are matched exactly, case included. One event type may stand under several notifications,
// as "window:create" does for windows, drawers and sheets, so a single event can answer more than
// one of them. The returned reference points into a static table and stays valid for later use.
const std::vector<std::string>& eventTypesFor(const std::string& notification) {
  // Every AX notification the change observer registers, with the AT-SPI
  // events that announce the same kind of change.
  static const std::map<std::string, std::vector<std::string>> table = {
      {"AXLayoutChanged", {"object:children-changed", "object:visible-data-changed"}},
      {"AXUIElementDestroyed", {"object:children-changed:remove", "window:destroy"}},
      {"AXRowCountChanged", {"object:row-inserted", "object:row-deleted", "object:model-changed"}},
      {"AXCreated", {"object:children-changed:add"}},
      {"AXFocusedUIElementChanged", {"object:state-changed:focused"}},
      {"AXFocusedWindowChanged", {"window:activate", "window:deactivate"}},
      {"AXSelectedChildrenChanged", {"object:selection-changed", "object:active-descendant-changed"}},
      {"AXSelectedRowsChanged", {"object:selection-changed"}},
      {"AXSelectedColumnsChanged", {"object:selection-changed"}},
      {"AXSelectedCellsChanged", {"object:selection-changed"}},
      {"AXSelectedTextChanged", {"object:text-selection-changed"}},
      {"AXValueChanged",
       {"object:property-change:accessible-value", "object:value-changed", "object:text-changed",
        "object:state-changed:checked", "object:state-changed:pressed", "object:state-changed:selected"}},
      {"AXTitleChanged", {"object:property-change:accessible-name"}},
      {"AXUnitsChanged", {"object:attributes-changed"}},
      {"AXWindowCreated", {"window:create"}},
      {"AXWindowMoved", {"window:move"}},
      {"AXWindowResized", {"window:resize"}},
      {"AXWindowMiniaturized", {"window:minimize"}},
      {"AXWindowDeminiaturized", {"window:restore"}},
      {"AXMenuOpened", {"object:state-changed:expanded"}},
      {"AXMenuClosed", {"object:state-changed:collapsed"}},
      {"AXMenuItemSelected", {"object:state-changed:armed"}},
      {"AXDrawerCreated", {"window:create"}},
      {"AXSheetCreated", {"window:create"}},
      {"AXHelpTagCreated", {"object:state-changed:showing"}},
      {"AXApplicationActivated", {"window:activate"}},
      {"AXApplicationDeactivated", {"window:deactivate"}},
      {"AXApplicationHidden", {"window:minimize"}},
      {"AXApplicationShown", {"window:restore"}},
      {"AXMainWindowChanged", {"window:activate"}},
      {"AXResized", {"object:bounds-changed"}},
      {"AXMoved", {"object:bounds-changed"}},
  };
  // The function returns a reference, so the empty answer also needs an object that outlives the
  // call.
  static const std::vector<std::string> none;
  auto it = table.find(notification);
  return it == table.end() ? none : it->second;
}

bool eventMatches(const std::string& registered, const std::string& eventType) {
  if (eventType.size() < registered.size() || eventType.compare(0, registered.size(), registered) != 0) return false;
  // The prefix has to end at a segment boundary: "object:children-changed" accepts
  // "object:children-changed:add", but "window:move" would not accept "window:moved". The index is
  // in range because the event type is longer than the prefix here. A registration more specific
  // than the event was already turned down above.
  return eventType.size() == registered.size() || eventType[registered.size()] == ':';
}

}  // namespace vexa::platform::atspi
