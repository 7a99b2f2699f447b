// What an AtspiElement changes in the application: attribute writes and
// actions, always on the live accessible.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/linux/atspi_attribute_readers.h"
#include "platform/linux/atspi_element.h"
#include "platform/linux/atspi_glib.h"
#include "platform/linux/atspi_thread.h"
#include "platform/linux/atspi_tree_snapshot.h"

namespace vexa::platform::atspi {

namespace {

// A string counts only when strtod consumes all of it: "42" gives 42.0, while "42px" stops at the
// "p" and "" converts nothing, so both give nullopt. write() turns nullopt into illegalArgument.
std::optional<double> asNumber(const AXValue& value) {
  if (auto d = std::get_if<double>(&value)) return *d;
  if (auto b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
  if (auto s = std::get_if<std::string>(&value)) {
    char* end = nullptr;
    double d = std::strtod(s->c_str(), &end);
    if (end && end != s->c_str() && *end == '\0') return d;
  }
  return std::nullopt;
}

// A whole number is written without decimals, so 3.0 becomes "3"; otherwise std::to_string gives
// six decimals, so 2.5 becomes "2.500000". A bool has no text form here and gives nullopt.
std::optional<std::string> asText(const AXValue& value) {
  if (auto s = std::get_if<std::string>(&value)) return *s;
  if (auto d = std::get_if<double>(&value)) {
    if (*d == std::trunc(*d)) return std::to_string(static_cast<long long>(*d));
    return std::to_string(*d);
  }
  return std::nullopt;
}

// Strings are not interpreted: "true" gives nullopt, which write() answers with illegalArgument. A
// nonzero number counts as true.
std::optional<bool> asBool(const AXValue& value) {
  if (auto b = std::get_if<bool>(&value)) return *b;
  if (auto d = std::get_if<double>(&value)) return *d != 0;
  return std::nullopt;
}

// Takes the error by reference because callers pass the libatspi call itself as the second
// argument: the body runs after that call and sees the error it set. A false result without an
// error still counts as a failure.
AXError done(GError*& error, bool ok) { return failed(error) || !ok ? AXError::cannotComplete : AXError::success; }

}  // namespace

// Several toolkit names may map to one AX action, which keeps the place of the first, and names
// without a mapping are dropped. A position in the result is therefore not the toolkit's action
// number; perform() finds that number by mapping the names one at a time.
std::vector<std::string> axActions(const std::vector<std::string>& toolkitNames, bool hasComponent, AtspiRole role) {
  std::vector<std::string> names;
  for (const auto& name : toolkitNames) {
    auto mapped = axAction(name);
    // Qt 5 gives a menu that holds a submenu only "show menu": for a menu
    // that is what pressing it does.
    if (mapped == "AXShowMenu" && isMenuRole(role)) mapped = "AXPress";
    if (mapped && std::find(names.begin(), names.end(), *mapped) == names.end()) names.push_back(*mapped);
  }
  // Comes from the component interface, not from a toolkit name, so perform() handles it before it
  // looks for an action interface.
  if (hasComponent) names.push_back("AXScrollToVisible");
  return names;
}

AXError AtspiElement::setAttributeValue(const std::string& attribute, const AXValue& value) {
  return onThread([&](AtspiAccessible* a) { return write(live(), a, attribute, value); },
                  AtspiThread::kWriteTimeoutMs);
}

AXError AtspiElement::isAttributeSettable(const std::string& attribute, bool& answer) {
  // Set first, since onThread can return before settable() runs, and settable() leaves it alone in
  // several branches.
  answer = false;
  return onThread([&](AtspiAccessible* a) { return settable(live(), a, attribute, answer); });
}

AXError AtspiElement::copyActionNames(std::vector<std::string>& names) {
  names.clear();
  if (applicationPid_) return AXError::success;
  // The snapshot answers only while it is open. When missed() reports a gap, the same question
  // goes to the live node below.
  if (snapshot_ && snapshot_->isOpen()) {
    SnapshotNode node(snapshot_, item_);
    auto toolkitNames = node.actionNames();
    bool component = node.has(Interface::component);
    if (!node.missed()) {
      names = axActions(toolkitNames, component, node.role());
      return AXError::success;
    }
  }
  return onThread([&](AtspiAccessible*) {
    LiveNode& node = live();
    names = axActions(node.actionNames(), node.has(Interface::component), node.role());
    return AXError::success;
  });
}

AXError AtspiElement::performAction(const std::string& action) {
  return onThread([&](AtspiAccessible* a) { return perform(live(), a, action); }, AtspiThread::kWriteTimeoutMs);
}

AXError AtspiElement::settable(LiveNode& node, AtspiAccessible* a, const std::string& attribute, bool& answer) {
  if (applicationPid_) return AXError::success;
  // A role that is neither range nor text keeps the false set by isAttributeSettable, and the call
  // still succeeds. A progress indicator is a range too, but is reported as not settable even with
  // a value interface.
  if (attribute == "AXValue") {
    const auto& name = node.roleName();
    if (isRangeRole(name.role))
      answer = node.has(Interface::value) && name.role != "AXProgressIndicator";
    else if (isTextRole(name.role))
      answer = node.has(Interface::editableText) && node.states().has(ATSPI_STATE_EDITABLE);
    return AXError::success;
  }
  if (attribute == "AXFocused") {
    answer = node.states().has(ATSPI_STATE_FOCUSABLE);
    return AXError::success;
  }
  if (attribute == "AXSelected") {
    answer = node.states().has(ATSPI_STATE_SELECTABLE);
    return AXError::success;
  }
  if (attribute == "AXPosition" || attribute == "AXSize") return AXError::success;
  (void)a;
  return AXError::attributeUnsupported;
}

AXError AtspiElement::write(LiveNode& node, AtspiAccessible* a, const std::string& attribute, const AXValue& value) {
  if (applicationPid_) return AXError::attributeUnsupported;
  GError* error = nullptr;
  if (attribute == "AXValue") {
    const auto& name = node.roleName();
    if (isRangeRole(name.role)) {
      auto number = asNumber(value);
      if (!number) return AXError::illegalArgument;
      Ref<AtspiValue> range(atspi_accessible_get_value_iface(a));
      if (!range) return AXError::attributeUnsupported;
      return done(error, atspi_value_set_current_value(range.get(), *number, &error));
    }
    // GTK 3 entries are text whose role depends on the "editable" state, and
    // a state set read at the wrong moment can lack it: the editable-text
    // interface itself says the element takes text.
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
    // Checked before the text is converted, so an element that takes no text answers
    // attributeUnsupported whatever the value. With a text role but no editable-text interface, a
    // bool gives illegalArgument and a string attributeUnsupported.
    if (!isTextRole(name.role) && !editable) return AXError::attributeUnsupported;
    auto text = asText(value);
    if (!text) return AXError::illegalArgument;
    if (!editable) return AXError::attributeUnsupported;
    return done(error, atspi_editable_text_set_text_contents(editable.get(), text->c_str(), &error));
  }
  if (attribute == "AXFocused") {
    auto on = asBool(value);
    if (!on) return AXError::illegalArgument;
    // A component can be asked to take the focus but not to drop it, so false is accepted and
    // changes nothing.
    if (!*on) return AXError::success;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
    if (!component) return AXError::attributeUnsupported;
    return done(error, atspi_component_grab_focus(component.get(), &error));
  }
  if (attribute == "AXSelected") {
    auto on = asBool(value);
    if (!on) return AXError::illegalArgument;
    // Selection belongs to the container: the parent's selection interface is told which child to
    // change by the child's index. failed() also resets error to null, which GLib requires before
    // it is passed to the next call.
    Ref<AtspiAccessible> parent(atspi_accessible_get_parent(a, &error));
    if (failed(error) || !parent) return AXError::cannotComplete;
    Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(parent.get()));
    if (!selection) return AXError::attributeUnsupported;
    int index = atspi_accessible_get_index_in_parent(a, &error);
    if (failed(error) || index < 0) return AXError::cannotComplete;
    return done(error, *on ? atspi_selection_select_child(selection.get(), index, &error)
                           : atspi_selection_deselect_child(selection.get(), index, &error));
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
    if (!component) return AXError::attributeUnsupported;
    bool ok = false;
    // Coordinates are rounded to the nearest integer, so 10.6 becomes 11. A point given for AXSize
    // leaves ok false without sending a request and ends in cannotComplete; a value that is
    // neither a point nor a size is an illegalArgument.
    if (auto point = std::get_if<AXPoint>(&value))
      ok = attribute == "AXPosition" &&
           atspi_component_set_position(component.get(), static_cast<int>(std::lround(point->x)),
                                        static_cast<int>(std::lround(point->y)), ATSPI_COORD_TYPE_SCREEN, &error);
    else if (auto size = std::get_if<AXSize>(&value))
      ok = attribute == "AXSize" && atspi_component_set_size(component.get(), static_cast<int>(std::lround(size->width)),
                                                             static_cast<int>(std::lround(size->height)), &error);
    else
      return AXError::illegalArgument;
    return done(error, ok);
  }
  return AXError::attributeUnsupported;
}

AXError AtspiElement::perform(LiveNode& node, AtspiAccessible* a, const std::string& actionName) {
  if (applicationPid_) return AXError::actionUnsupported;
  GError* error = nullptr;
  if (actionName == "AXScrollToVisible") {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
    if (!component) return AXError::actionUnsupported;
    return done(error, atspi_component_scroll_to(component.get(), ATSPI_SCROLL_ANYWHERE, &error));
  }
  Ref<AtspiAction> action(atspi_accessible_get_action_iface(a));
  if (!action) return AXError::actionUnsupported;
  auto names = node.actionNames();
  for (size_t i = 0; i < names.size(); ++i) {
    // Each name goes through axActions alone, with hasComponent false, so the result holds at most
    // one action, under the same menu rule that copyActionNames applies. If the first toolkit name
    // maps to nothing and the second to AXPress, a request for AXPress skips i = 0 and performs
    // action 1.
    auto mapped = axActions({names[i]}, false, node.role());
    if (mapped.empty() || mapped.front() != actionName) continue;
    // An action that opens a modal dialog (Qt's "Save As…") answers only
    // once the dialog closes: no answer within a read's time means it is
    // under way.
    AtspiThread::CallTimeout timeout(AtspiThread::kCallTimeoutMs);
    bool ok = atspi_action_do_action(action.get(), static_cast<int>(i), &error);
    // The message text tells a missing reply from other errors, which go on to done() as failures.
    // This path bypasses done(), so it has to clear the error itself.
    if (error && error->message &&
        (std::strstr(error->message, "Did not receive a reply") || std::strstr(error->message, "NoReply"))) {
      g_clear_error(&error);
      return AXError::success;
    }
    return done(error, ok);
  }
  return AXError::actionUnsupported;
}

}  // namespace vexa::platform::atspi
