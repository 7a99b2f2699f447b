#include "platform/linux/atspi_element.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>

#include "platform/linux/atspi_focus_tracker.h"
#include "platform/linux/atspi_thread.h"

namespace vexa::platform::atspi {

namespace {

// Frees a GError and answers whether there was one.
bool failed(GError*& error) {
  if (!error) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

std::string takeString(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Owns one GObject reference.
template <class T>
class Ref {
 public:
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

class States {
 public:
  explicit States(AtspiAccessible* accessible) : set_(atspi_accessible_get_state_set(accessible)) {}
  bool has(AtspiStateType state) const { return set_ && atspi_state_set_contains(set_.get(), state); }
  // A failed read answers a set holding only "defunct".
  bool defunct() const { return !set_ || has(ATSPI_STATE_DEFUNCT); }

 private:
  Ref<AtspiStateSet> set_;
};

std::map<std::string, std::string> objectAttributes(AtspiAccessible* accessible) {
  std::map<std::string, std::string> out;
  GError* error = nullptr;
  GHashTable* attributes = atspi_accessible_get_attributes(accessible, &error);
  if (failed(error) || !attributes) return out;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, attributes);
  while (g_hash_table_iter_next(&it, &key, &value))
    if (key && value) out[static_cast<const char*>(key)] = static_cast<const char*>(value);
  g_hash_table_unref(attributes);
  return out;
}

// The name of the element's label (a "labelled-by" relation), if any.
std::optional<std::string> labelName(AtspiAccessible* accessible) {
  GError* error = nullptr;
  GArray* relations = atspi_accessible_get_relation_set(accessible, &error);
  if (failed(error) || !relations) return std::nullopt;
  std::optional<std::string> label;
  for (guint i = 0; i < relations->len; ++i) {
    AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
    if (!label && atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY &&
        atspi_relation_get_n_targets(relation) > 0) {
      Ref<AtspiAccessible> target(atspi_relation_get_target(relation, 0));
      if (target) {
        std::string name = takeString(atspi_accessible_get_name(target.get(), &error));
        if (!failed(error) && !name.empty()) label = name;
      }
    }
    g_object_unref(relation);
  }
  g_array_free(relations, TRUE);
  return label;
}

AtspiRole roleOf(AtspiAccessible* accessible) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(accessible, &error);
  return failed(error) ? ATSPI_ROLE_INVALID : role;
}

bool isWindowRole(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER || role == ATSPI_ROLE_COLOR_CHOOSER ||
         role == ATSPI_ROLE_FONT_CHOOSER;
}

std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* accessible, GError** error) {
  std::vector<AtspiAccessible*> children;
  int count = atspi_accessible_get_child_count(accessible, error);
  if (*error) return children;
  for (int i = 0; i < count; ++i) {
    GError* childError = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &childError);
    if (!failed(childError) && child) children.push_back(child);
  }
  return children;
}

void release(std::vector<AtspiAccessible*>& accessibles) {
  for (auto* a : accessibles) g_object_unref(a);
  accessibles.clear();
}

bool isMenuRole(AtspiRole role) {
  return role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU ||
         role == ATSPI_ROLE_MENU_ITEM;
}

// What a window shows of its children. Toolkits keep hidden widgets in the
// tree (a closed drop-down's list); they are left out. The menu bar is left
// out too: it belongs to the application (AXMenuBar), where closed menus
// keep their items so the menus can be listed without opening them.
struct Child {
  AtspiAccessible* accessible;  // owned reference
  AtspiRole role;               // ATSPI_ROLE_INVALID when not read
};

std::vector<Child> shownChildren(AtspiAccessible* parent, AtspiRole parentRole, GError** error) {
  auto children = childrenOf(parent, error);
  std::vector<Child> shown;
  if (*error || isMenuRole(parentRole)) {
    for (auto* child : children) shown.push_back({child, ATSPI_ROLE_INVALID});
    return shown;
  }
  for (auto* child : children) {
    States states(child);
    bool visible = !states.defunct() && (states.has(ATSPI_STATE_VISIBLE) || states.has(ATSPI_STATE_SHOWING));
    AtspiRole role = visible ? roleOf(child) : ATSPI_ROLE_INVALID;
    if (visible && role != ATSPI_ROLE_MENU_BAR)
      shown.push_back({child, role});
    else
      g_object_unref(child);
  }
  return shown;
}

// The text of a Text interface, whole.
std::optional<std::string> textContents(AtspiAccessible* accessible) {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  if (!text) return std::nullopt;
  GError* error = nullptr;
  int count = atspi_text_get_character_count(text.get(), &error);
  if (failed(error)) return std::nullopt;
  std::string contents = takeString(atspi_text_get_text(text.get(), 0, count, &error));
  if (failed(error)) return std::nullopt;
  return contents;
}

// The windows of an application; hidden top levels (closed menus, tool
// tips) are not windows the user can see.
std::vector<AtspiAccessible*> windowsOf(AtspiAccessible* app) {
  GError* error = nullptr;
  auto children = childrenOf(app, &error);
  failed(error);
  std::vector<AtspiAccessible*> windows;
  for (auto* child : children) {
    if (isWindowRole(roleOf(child)) && States(child).has(ATSPI_STATE_SHOWING))
      windows.push_back(child);
    else
      g_object_unref(child);
  }
  return windows;
}

AtspiAccessible* activeWindow(AtspiAccessible* app) {
  auto windows = windowsOf(app);
  AtspiAccessible* active = nullptr;
  for (auto* w : windows)
    if (!active && States(w).has(ATSPI_STATE_ACTIVE)) active = static_cast<AtspiAccessible*>(g_object_ref(w));
  release(windows);
  return active;
}

// Depth-first over what is showing, for toolkits without the collection
// interface; bounded so a huge tree costs a fixed amount.
AtspiAccessible* findDescendant(AtspiAccessible* root, AtspiStateType state, AtspiRole role, int& budget) {
  if (--budget < 0) return nullptr;
  GError* error = nullptr;
  auto children = childrenOf(root, &error);
  failed(error);
  AtspiAccessible* found = nullptr;
  for (auto* child : children) {
    if (found) break;
    States states(child);
    bool matches = state != ATSPI_STATE_INVALID ? states.has(state) : roleOf(child) == role;
    if (matches)
      found = static_cast<AtspiAccessible*>(g_object_ref(child));
    else if (states.has(ATSPI_STATE_SHOWING))
      found = findDescendant(child, state, role, budget);
  }
  release(children);
  return found;
}

AtspiAccessible* focusedIn(AtspiAccessible* window) {
  if (Ref<AtspiCollection> collection{atspi_accessible_get_collection_iface(window)}) {
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted, focused);
    Ref<AtspiStateSet> states(atspi_state_set_new(wanted));
    g_array_free(wanted, TRUE);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                  nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, &error);
    if (!failed(error) && matches) {
      AtspiAccessible* found = nullptr;
      if (matches->len > 0) found = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
      for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
      g_array_free(matches, TRUE);
      if (found) return found;
    }
  }
  int budget = 1000;
  return findDescendant(window, ATSPI_STATE_FOCUSED, ATSPI_ROLE_INVALID, budget);
}

AtspiAccessible* findApplication(pid_t pid) {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  GError* error = nullptr;
  auto apps = childrenOf(desktop.get(), &error);
  failed(error);
  AtspiAccessible* found = nullptr;
  for (auto* app : apps) {
    if (found) break;
    guint appPid = atspi_accessible_get_process_id(app, &error);
    if (!failed(error) && static_cast<pid_t>(appPid) == pid) found = static_cast<AtspiAccessible*>(g_object_ref(app));
  }
  release(apps);
  return found;
}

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

std::optional<std::string> asText(const AXValue& value) {
  if (auto s = std::get_if<std::string>(&value)) return *s;
  if (auto d = std::get_if<double>(&value)) {
    if (*d == std::trunc(*d)) return std::to_string(static_cast<long long>(*d));
    return std::to_string(*d);
  }
  return std::nullopt;
}

std::optional<bool> asBool(const AXValue& value) {
  if (auto b = std::get_if<bool>(&value)) return *b;
  if (auto d = std::get_if<double>(&value)) return *d != 0;
  return std::nullopt;
}

bool isGeneratedViewId(const std::string& id) {
  constexpr std::string_view prefix = "view_";
  if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(id.begin() + prefix.size(), id.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool isRangeRole(const std::string& axRole) {
  return axRole == "AXSlider" || axRole == "AXIncrementor" || axRole == "AXScrollBar" ||
         axRole == "AXProgressIndicator" || axRole == "AXLevelIndicator";
}

bool isTextRole(const std::string& axRole) {
  return axRole == "AXTextField" || axRole == "AXTextArea" || axRole == "AXComboBox";
}

}  // namespace

AtspiElement::AtspiElement(AtspiAccessible* accessible, std::optional<pid_t> applicationPid, AtspiRole knownRole)
    : accessible_(accessible), applicationPid_(applicationPid), knownRole_(knownRole) {}

AXElementRef AtspiElement::wrap(AtspiAccessible* accessible) {
  if (!accessible) return nullptr;
  g_object_ref(accessible);
  return AXElementRef(new AtspiElement(accessible, std::nullopt));
}

AXElementRef AtspiElement::application(pid_t pid) {
  return AXElementRef(new AtspiElement(nullptr, pid));
}

AtspiElement::~AtspiElement() {
  if (!accessible_) return;
  // libatspi's object tables belong to its thread, and so does the last unref.
  AtspiAccessible* accessible = accessible_;
  auto& thread = AtspiThread::shared();
  if (thread.isCurrent())
    g_object_unref(accessible);
  else
    thread.post([accessible] { g_object_unref(accessible); });
}

AtspiAccessible* AtspiElement::accessible() {
  if (!accessible_ && applicationPid_ && AtspiThread::shared().connected()) accessible_ = findApplication(*applicationPid_);
  return accessible_;
}

AtspiRole AtspiElement::atspiRole() {
  if (knownRole_ == ATSPI_ROLE_INVALID) knownRole_ = roleOf(accessible());
  return knownRole_;
}

const AXRoleName& AtspiElement::roleName() {
  static const AXRoleName unreadable{"", ""};
  if (roleName_) return *roleName_;
  AtspiAccessible* a = accessible();
  RoleFacts facts;
  facts.role = atspiRole();
  if (facts.role == ATSPI_ROLE_INVALID) return unreadable;
  if (needsFact(facts.role, Fact::states)) {
    States states(a);
    facts.editable = states.has(ATSPI_STATE_EDITABLE);
    facts.multiLine = states.has(ATSPI_STATE_MULTI_LINE);
    facts.selectable = states.has(ATSPI_STATE_SELECTABLE);
  }
  if (needsFact(facts.role, Fact::parentRole)) {
    GError* error = nullptr;
    Ref<AtspiAccessible> parent(atspi_accessible_get_parent(a, &error));
    if (!failed(error) && parent) facts.parentRole = roleOf(parent.get());
  }
  if (needsFact(facts.role, Fact::xmlRoles)) facts.xmlRoles = objectAttribute("xml-roles").value_or("");
  roleName_ = axRole(facts);
  return *roleName_;
}

std::optional<std::string> AtspiElement::objectAttribute(const std::string& name) {
  if (!attributes_) attributes_ = objectAttributes(accessible());
  auto it = attributes_->find(name);
  if (it == attributes_->end()) return std::nullopt;
  return it->second;
}

template <class Body>
AXError AtspiElement::onThread(Body&& body) {
  return AtspiThread::shared().call([&] {
    if (!AtspiThread::shared().connected()) return AXError::apiDisabled;
    AtspiAccessible* a = accessible();
    if (!a) return AXError::invalidUIElement;
    return body(a);
  });
}

AXError AtspiElement::copyAttributeValue(const std::string& attribute, AXValue& value) {
  return onThread([&](AtspiAccessible* a) { return read(a, attribute, value); });
}

AXError AtspiElement::setAttributeValue(const std::string& attribute, const AXValue& value) {
  return onThread([&](AtspiAccessible* a) { return write(a, attribute, value); });
}

AXError AtspiElement::isAttributeSettable(const std::string& attribute, bool& answer) {
  answer = false;
  return onThread([&](AtspiAccessible* a) { return settable(a, attribute, answer); });
}

AXError AtspiElement::copyActionNames(std::vector<std::string>& names) {
  names.clear();
  return onThread([&](AtspiAccessible* a) { return actionNames(a, names); });
}

AXError AtspiElement::performAction(const std::string& action) {
  return onThread([&](AtspiAccessible* a) { return perform(a, action); });
}

AXError AtspiElement::getPid(pid_t& pid) {
  return onThread([&](AtspiAccessible* a) {
    GError* error = nullptr;
    guint found = atspi_accessible_get_process_id(a, &error);
    if (failed(error)) return AXError::cannotComplete;
    pid = static_cast<pid_t>(found);
    return AXError::success;
  });
}

AXError AtspiElement::readApplication(const std::string& attribute, AXValue& value) {
  AtspiAccessible* app = accessible_;
  auto one = [&](AtspiAccessible* found) {
    if (!found) return AXError::noValue;
    value = AXElementRef(new AtspiElement(found, std::nullopt));  // adopts the reference
    return AXError::success;
  };
  if (attribute == "AXRole") {
    value = std::string("AXApplication");
    return AXError::success;
  }
  if (attribute == "AXTitle") {
    GError* error = nullptr;
    std::string name = takeString(atspi_accessible_get_name(app, &error));
    if (failed(error)) return AXError::cannotComplete;
    value = name;
    return AXError::success;
  }
  if (attribute == "AXWindows" || attribute == "AXChildren") {
    auto windows = windowsOf(app);
    std::vector<AXElementRef> list;
    for (auto* w : windows) list.push_back(AXElementRef(new AtspiElement(w, std::nullopt)));
    value = std::move(list);
    return AXError::success;
  }
  if (attribute == "AXFocusedWindow") return one(activeWindow(app));
  if (attribute == "AXMainWindow") {
    AtspiAccessible* window = activeWindow(app);
    if (!window) {
      auto windows = windowsOf(app);
      if (!windows.empty()) window = static_cast<AtspiAccessible*>(g_object_ref(windows.front()));
      release(windows);
    }
    return one(window);
  }
  if (attribute == "AXFocusedUIElement") {
    if (AtspiAccessible* tracked = FocusTracker::focusedIn(app)) return one(tracked);
    Ref<AtspiAccessible> window(activeWindow(app));
    AtspiAccessible* found = window ? focusedIn(window.get()) : nullptr;
    if (found) FocusTracker::remember(found);
    return one(found);
  }
  if (attribute == "AXMenuBar") {
    auto windows = windowsOf(app);
    AtspiAccessible* menuBar = nullptr;
    for (auto* w : windows) {
      int budget = 200;
      if (!menuBar) menuBar = findDescendant(w, ATSPI_STATE_INVALID, ATSPI_ROLE_MENU_BAR, budget);
    }
    release(windows);
    return one(menuBar);
  }
  return AXError::attributeUnsupported;
}

AXError AtspiElement::read(AtspiAccessible* a, const std::string& attribute, AXValue& value) {
  if (applicationPid_) return readApplication(attribute, value);
  GError* error = nullptr;

  if (attribute == "AXRole" || attribute == "AXSubrole") {
    const auto& name = roleName();
    if (name.role.empty()) return AXError::cannotComplete;
    const std::string& text = attribute == "AXRole" ? name.role : name.subrole;
    if (text.empty()) return AXError::noValue;
    value = text;
    return AXError::success;
  }
  if (attribute == "AXTitle" && roleName().role == "AXPopUpButton") {
    // Drop-downs name themselves after their current choice; their label
    // is the stable name.
    if (auto label = labelName(a)) {
      value = *label;
      return AXError::success;
    }
  }
  if (attribute == "AXTitle" || attribute == "AXDescription") {
    gchar* text = attribute == "AXTitle" ? atspi_accessible_get_name(a, &error)
                                         : atspi_accessible_get_description(a, &error);
    std::string out = takeString(text);
    if (failed(error)) return AXError::cannotComplete;
    value = out;
    return AXError::success;
  }
  if (attribute == "AXIdentifier") {
    std::string id = takeString(atspi_accessible_get_accessible_id(a, &error));
    // Chromium numbers its own views ("view_1012"): a counter, not a name.
    if (failed(error) || isGeneratedViewId(id)) id.clear();
    // Web content carries the element's id attribute instead.
    if (id.empty()) id = objectAttribute("id").value_or("");
    value = id;
    return AXError::success;
  }
  if (attribute == "AXPlaceholderValue") {
    if (!isTextRole(roleName().role)) return AXError::attributeUnsupported;
    auto placeholder = objectAttribute("placeholder-text");
    if (!placeholder) return AXError::noValue;
    value = *placeholder;
    return AXError::success;
  }
  if (attribute == "AXValue") {
    const auto& name = roleName();
    // A password field's text is never read, whatever asks for it.
    if (name.subrole == "AXSecureTextField") return AXError::noValue;
    if (name.role == "AXCheckBox" || name.role == "AXRadioButton") {
      States states(a);
      if (states.defunct()) return AXError::invalidUIElement;
      bool on = states.has(ATSPI_STATE_CHECKED) || states.has(ATSPI_STATE_PRESSED) ||
                (name.subrole == "AXTabButton" && states.has(ATSPI_STATE_SELECTED));
      value = on ? 1.0 : 0.0;
      return AXError::success;
    }
    if (isRangeRole(name.role)) {
      Ref<AtspiValue> range(atspi_accessible_get_value_iface(a));
      if (!range) return AXError::noValue;
      double current = atspi_value_get_current_value(range.get(), &error);
      if (failed(error)) return AXError::cannotComplete;
      value = current;
      return AXError::success;
    }
    if (isTextRole(name.role) || name.role == "AXStaticText" || name.role == "AXPopUpButton") {
      if (auto text = textContents(a)) {
        value = *text;
        return AXError::success;
      }
      // Labels and drop-downs without a text interface show their name.
      if (name.role == "AXStaticText" || name.role == "AXPopUpButton") {
        std::string shown = takeString(atspi_accessible_get_name(a, &error));
        if (failed(error)) return AXError::cannotComplete;
        value = shown;
        return AXError::success;
      }
    }
    return AXError::noValue;
  }
  if (attribute == "AXEnabled" || attribute == "AXFocused" || attribute == "AXSelected") {
    States states(a);
    if (states.defunct()) return AXError::invalidUIElement;
    if (attribute == "AXEnabled")
      value = states.has(ATSPI_STATE_ENABLED) || states.has(ATSPI_STATE_SENSITIVE);
    else
      value = states.has(attribute == "AXFocused" ? ATSPI_STATE_FOCUSED : ATSPI_STATE_SELECTED);
    return AXError::success;
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
    if (!component) return AXError::attributeUnsupported;
    AtspiPoint* point = attribute == "AXPosition"
                            ? atspi_component_get_position(component.get(), ATSPI_COORD_TYPE_SCREEN, &error)
                            : atspi_component_get_size(component.get(), &error);
    if (failed(error) || !point) {
      g_free(point);
      return AXError::cannotComplete;
    }
    if (attribute == "AXPosition")
      value = AXPoint{static_cast<double>(point->x), static_cast<double>(point->y)};
    else
      value = AXSize{static_cast<double>(point->x), static_cast<double>(point->y)};
    g_free(point);
    return AXError::success;
  }
  if (attribute == "AXChildren") {
    auto children = shownChildren(a, atspiRole(), &error);
    if (failed(error)) {
      for (auto& child : children) g_object_unref(child.accessible);
      return AXError::cannotComplete;
    }
    std::vector<AXElementRef> list;
    for (auto& child : children) list.push_back(AXElementRef(new AtspiElement(child.accessible, std::nullopt, child.role)));
    value = std::move(list);
    return AXError::success;
  }
  if (attribute == "AXParent") {
    AtspiAccessible* parent = atspi_accessible_get_parent(a, &error);
    if (failed(error) || !parent) return AXError::noValue;
    std::optional<pid_t> appPid;
    if (roleOf(parent) == ATSPI_ROLE_APPLICATION) {
      guint found = atspi_accessible_get_process_id(parent, &error);
      if (!failed(error)) appPid = static_cast<pid_t>(found);
    }
    value = AXElementRef(new AtspiElement(parent, appPid));
    return AXError::success;
  }
  return AXError::attributeUnsupported;
}

AXError AtspiElement::settable(AtspiAccessible* a, const std::string& attribute, bool& answer) {
  if (applicationPid_) return AXError::success;
  if (attribute == "AXValue") {
    const auto& name = roleName();
    if (isRangeRole(name.role)) {
      Ref<AtspiValue> range(atspi_accessible_get_value_iface(a));
      answer = static_cast<bool>(range) && name.role != "AXProgressIndicator";
    } else if (isTextRole(name.role)) {
      Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
      answer = editable && States(a).has(ATSPI_STATE_EDITABLE);
    }
    return AXError::success;
  }
  if (attribute == "AXFocused") {
    answer = States(a).has(ATSPI_STATE_FOCUSABLE);
    return AXError::success;
  }
  if (attribute == "AXSelected") {
    answer = States(a).has(ATSPI_STATE_SELECTABLE);
    return AXError::success;
  }
  if (attribute == "AXPosition" || attribute == "AXSize") return AXError::success;
  return AXError::attributeUnsupported;
}

AXError AtspiElement::write(AtspiAccessible* a, const std::string& attribute, const AXValue& value) {
  if (applicationPid_) return AXError::attributeUnsupported;
  GError* error = nullptr;
  if (attribute == "AXValue") {
    const auto& name = roleName();
    if (isRangeRole(name.role)) {
      auto number = asNumber(value);
      if (!number) return AXError::illegalArgument;
      Ref<AtspiValue> range(atspi_accessible_get_value_iface(a));
      if (!range) return AXError::attributeUnsupported;
      bool done = atspi_value_set_current_value(range.get(), *number, &error);
      return failed(error) || !done ? AXError::cannotComplete : AXError::success;
    }
    if (isTextRole(name.role)) {
      auto text = asText(value);
      if (!text) return AXError::illegalArgument;
      Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
      if (!editable) return AXError::attributeUnsupported;
      bool done = atspi_editable_text_set_text_contents(editable.get(), text->c_str(), &error);
      return failed(error) || !done ? AXError::cannotComplete : AXError::success;
    }
    return AXError::attributeUnsupported;
  }
  if (attribute == "AXFocused") {
    auto on = asBool(value);
    if (!on) return AXError::illegalArgument;
    if (!*on) return AXError::success;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
    if (!component) return AXError::attributeUnsupported;
    bool done = atspi_component_grab_focus(component.get(), &error);
    return failed(error) || !done ? AXError::cannotComplete : AXError::success;
  }
  if (attribute == "AXSelected") {
    auto on = asBool(value);
    if (!on) return AXError::illegalArgument;
    Ref<AtspiAccessible> parent(atspi_accessible_get_parent(a, &error));
    if (failed(error) || !parent) return AXError::cannotComplete;
    Ref<AtspiSelection> selection(atspi_accessible_get_selection_iface(parent.get()));
    if (!selection) return AXError::attributeUnsupported;
    int index = atspi_accessible_get_index_in_parent(a, &error);
    if (failed(error) || index < 0) return AXError::cannotComplete;
    bool done = *on ? atspi_selection_select_child(selection.get(), index, &error)
                    : atspi_selection_deselect_child(selection.get(), index, &error);
    return failed(error) || !done ? AXError::cannotComplete : AXError::success;
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
    if (!component) return AXError::attributeUnsupported;
    bool done = false;
    if (auto point = std::get_if<AXPoint>(&value))
      done = attribute == "AXPosition" &&
             atspi_component_set_position(component.get(), static_cast<int>(std::lround(point->x)),
                                          static_cast<int>(std::lround(point->y)), ATSPI_COORD_TYPE_SCREEN, &error);
    else if (auto size = std::get_if<AXSize>(&value))
      done = attribute == "AXSize" && atspi_component_set_size(component.get(), static_cast<int>(std::lround(size->width)),
                                                               static_cast<int>(std::lround(size->height)), &error);
    else
      return AXError::illegalArgument;
    return failed(error) || !done ? AXError::cannotComplete : AXError::success;
  }
  return AXError::attributeUnsupported;
}

AXError AtspiElement::actionNames(AtspiAccessible* a, std::vector<std::string>& names) {
  if (applicationPid_) return AXError::success;
  if (Ref<AtspiAction> action{atspi_accessible_get_action_iface(a)}) {
    GError* error = nullptr;
    int count = atspi_action_get_n_actions(action.get(), &error);
    if (failed(error)) return AXError::cannotComplete;
    for (int i = 0; i < count; ++i) {
      auto mapped = axAction(takeString(atspi_action_get_action_name(action.get(), i, &error)));
      if (failed(error) || !mapped) continue;
      if (std::find(names.begin(), names.end(), *mapped) == names.end()) names.push_back(*mapped);
    }
  }
  if (Ref<AtspiComponent> component{atspi_accessible_get_component_iface(a)}) names.push_back("AXScrollToVisible");
  return AXError::success;
}

AXError AtspiElement::perform(AtspiAccessible* a, const std::string& actionName) {
  if (applicationPid_) return AXError::actionUnsupported;
  GError* error = nullptr;
  if (actionName == "AXScrollToVisible") {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
    if (!component) return AXError::actionUnsupported;
    bool done = atspi_component_scroll_to(component.get(), ATSPI_SCROLL_ANYWHERE, &error);
    return failed(error) || !done ? AXError::cannotComplete : AXError::success;
  }
  Ref<AtspiAction> action(atspi_accessible_get_action_iface(a));
  if (!action) return AXError::actionUnsupported;
  int count = atspi_action_get_n_actions(action.get(), &error);
  if (failed(error)) return AXError::cannotComplete;
  for (int i = 0; i < count; ++i) {
    auto mapped = axAction(takeString(atspi_action_get_action_name(action.get(), i, &error)));
    if (failed(error) || mapped != actionName) continue;
    bool done = atspi_action_do_action(action.get(), i, &error);
    return failed(error) || !done ? AXError::cannotComplete : AXError::success;
  }
  return AXError::actionUnsupported;
}

}  // namespace vexa::platform::atspi
