/*
 * Answers questions about one accessible by asking its application through libatspi at the moment
 * of the call. What libatspi hands out is freed on success and failure alike, and failed() clears
 * the error so that the caller gets nullopt or an empty or invalid result instead. The role,
 * object attributes and relations stay in the node after they are read, so later calls reuse them.
 * Children and parents leave as new elements, not as borrowed pointers.
 */
#include "platform/linux/atspi_live_node.h"

#include "platform/linux/atspi_element.h"
#include "platform/linux/atspi_glib.h"
#include "platform/linux/atspi_reading_order.h"
#include "platform/linux/atspi_tree_search.h"

namespace vexa::platform::atspi {

StateBits stateBitsOf(AtspiAccessible* accessible) {
  // A failed read answers a set holding only "defunct".
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
  if (!set) return StateBits::unreadable();
  GArray* states = atspi_state_set_get_states(set.get());
  StateBits bits;
  for (guint i = 0; states && i < states->len; ++i) bits.add(g_array_index(states, AtspiStateType, i));
  if (states) g_array_free(states, TRUE);
  return bits;
}

std::optional<Box> boxOf(AtspiAccessible* accessible) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
  if (!component) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
  std::optional<Box> box;
  if (!failed(error) && rect) box = Box{rect->x, rect->y, rect->width, rect->height};
  g_free(rect);
  return box;
}

AtspiRole roleOf(AtspiAccessible* accessible) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(accessible, &error);
  return failed(error) ? ATSPI_ROLE_INVALID : role;
}

// ATSPI_ROLE_INVALID doubles as "not read yet", so a failed read is tried again at the next call,
// and a role passed to the constructor saves the request.
AtspiRole LiveNode::role() {
  if (role_ == ATSPI_ROLE_INVALID) role_ = roleOf(accessible_);
  return role_;
}

StateBits LiveNode::states() { return stateBitsOf(accessible_); }

// nullopt means the read failed, while an element without a name gives an empty string. takeString
// runs before the error is checked and turns a null result into "".
std::optional<std::string> LiveNode::name() {
  GError* error = nullptr;
  std::string out = takeString(atspi_accessible_get_name(accessible_, &error));
  if (failed(error)) return std::nullopt;
  return out;
}

std::optional<std::string> LiveNode::description() {
  GError* error = nullptr;
  std::string out = takeString(atspi_accessible_get_description(accessible_, &error));
  if (failed(error)) return std::nullopt;
  return out;
}

// Unlike name(), this does not tell a failed read from an element without an id: both give "".
std::string LiveNode::accessibleId() {
  GError* error = nullptr;
  std::string id = takeString(atspi_accessible_get_accessible_id(accessible_, &error));
  if (failed(error)) id.clear();
  return id;
}

std::optional<std::string> LiveNode::objectAttribute(const std::string& key) {
  if (!attributes_) {
    // Created before the request is made, so after a failed read the map stays empty and the
    // request is not repeated for this node.
    attributes_.emplace();
    GError* error = nullptr;
    GHashTable* table = atspi_accessible_get_attributes(accessible_, &error);
    if (!failed(error) && table) {
      GHashTableIter it;
      gpointer k, v;
      g_hash_table_iter_init(&it, table);
      while (g_hash_table_iter_next(&it, &k, &v))
        if (k && v) (*attributes_)[static_cast<const char*>(k)] = static_cast<const char*>(v);
      g_hash_table_unref(table);
    }
  }
  auto it = attributes_->find(key);
  if (it == attributes_->end()) return std::nullopt;
  return it->second;
}

// One pass over the relation set serves both labelled-by and described-by; other relation types
// are not stored and give nullopt. Only a relation's first target is looked at, and its name is
// kept for the node's life.
std::optional<std::string> LiveNode::relationTargetName(AtspiRelationType relation) {
  if (!relations_) {
    relations_.emplace();
    GError* error = nullptr;
    GArray* set = atspi_accessible_get_relation_set(accessible_, &error);
    if (!failed(error) && set) {
      for (guint i = 0; i < set->len; ++i) {
        AtspiRelation* r = g_array_index(set, AtspiRelation*, i);
        AtspiRelationType type = atspi_relation_get_relation_type(r);
        if ((type == ATSPI_RELATION_LABELLED_BY || type == ATSPI_RELATION_DESCRIBED_BY) &&
            !relations_->count(type) && atspi_relation_get_n_targets(r) > 0) {
          Ref<AtspiAccessible> target(atspi_relation_get_target(r, 0));
          if (target) {
            std::string name = takeString(atspi_accessible_get_name(target.get(), &error));
            if (!failed(error)) (*relations_)[type] = name;
          }
        }
        // Each relation in the array is a reference of its own, which g_array_free does not drop.
        g_object_unref(r);
      }
      g_array_free(set, TRUE);
    }
  }
  auto it = relations_->find(relation);
  if (it == relations_->end()) return std::nullopt;
  return it->second;
}

// Looks among the shown sibling labels for the one that labelBefore picks by position. boxes and
// names grow together, so one index serves both: with "Name:", an unnamed label and "Email:" as
// siblings, the unnamed one is skipped in both lists and index 1 means "Email:".
std::optional<std::string> LiveNode::precedingLabel() {
  GError* error = nullptr;
  Ref<AtspiAccessible> parent(atspi_accessible_get_parent(accessible_, &error));
  if (failed(error) || !parent) return std::nullopt;
  auto field = boxOf(accessible_);
  if (!field) return std::nullopt;
  auto siblings = childrenOf(parent.get(), &error);
  // Called only to clear the error: whatever siblings came back are still searched.
  failed(error);
  std::vector<Box> boxes;
  std::vector<std::string> names;
  for (auto* sibling : siblings) {
    if (roleOf(sibling) != ATSPI_ROLE_LABEL || !stateBitsOf(sibling).shown()) continue;
    auto box = boxOf(sibling);
    std::string name = takeString(atspi_accessible_get_name(sibling, &error));
    // failed() stands first so that the error is cleared even when the name is empty or the box is
    // missing; the next sibling's request needs a null error.
    if (failed(error) || name.empty() || !box) continue;
    boxes.push_back(*box);
    names.push_back(name);
  }
  release(siblings);
  auto label = labelBefore(*field, boxes);
  if (!label) return std::nullopt;
  return names[*label];
}

std::optional<std::string> LiveNode::text() {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible_));
  if (!text) return std::nullopt;
  GError* error = nullptr;
  int count = atspi_text_get_character_count(text.get(), &error);
  if (failed(error)) return std::nullopt;
  std::string contents = takeString(atspi_text_get_text(text.get(), 0, count, &error));
  if (failed(error)) return std::nullopt;
  return contents;
}

std::optional<double> LiveNode::currentValue() {
  Ref<AtspiValue> range(atspi_accessible_get_value_iface(accessible_));
  if (!range) return std::nullopt;
  GError* error = nullptr;
  double current = atspi_value_get_current_value(range.get(), &error);
  if (failed(error)) return std::nullopt;
  return current;
}

AtspiRole LiveNode::parentRole() {
  GError* error = nullptr;
  Ref<AtspiAccessible> parent(atspi_accessible_get_parent(accessible_, &error));
  if (failed(error) || !parent) return ATSPI_ROLE_INVALID;
  return roleOf(parent.get());
}

std::vector<std::string> LiveNode::actionNames() {
  std::vector<std::string> names;
  Ref<AtspiAction> action(atspi_accessible_get_action_iface(accessible_));
  if (!action) return names;
  GError* error = nullptr;
  int count = atspi_action_get_n_actions(action.get(), &error);
  if (failed(error)) return names;
  for (int i = 0; i < count; ++i) {
    // Kept in place when unreadable: the index is the action's number.
    std::string name = takeString(atspi_action_get_action_name(action.get(), i, &error));
    // Clears the error for the next request, while the name stays in the list as "". If action 0
    // is unreadable and action 1 is "click", the list is {"", "click"}, and perform() still passes
    // 1 for "click".
    failed(error);
    names.push_back(name);
  }
  return names;
}

// Each probe asks for the interface and tests the pointer; the temporary Ref drops the reference
// again once the answer is formed.
bool LiveNode::has(Interface interface) {
  switch (interface) {
    case Interface::action: return Ref<AtspiAction>(atspi_accessible_get_action_iface(accessible_)).get();
    case Interface::component: return Ref<AtspiComponent>(atspi_accessible_get_component_iface(accessible_)).get();
    case Interface::text: return Ref<AtspiText>(atspi_accessible_get_text_iface(accessible_)).get();
    case Interface::editableText:
      return Ref<AtspiEditableText>(atspi_accessible_get_editable_text_iface(accessible_)).get();
    case Interface::value: return Ref<AtspiValue>(atspi_accessible_get_value_iface(accessible_)).get();
    case Interface::selection: return Ref<AtspiSelection>(atspi_accessible_get_selection_iface(accessible_)).get();
  }
  return false;
}

// nullopt means the children could not be read, while an empty vector means that none are shown.
// After an error, children already received are released and not returned.
std::optional<std::vector<AXElementRef>> LiveNode::shownChildren() {
  GError* error = nullptr;
  auto children = childrenOf(accessible_, &error);
  if (failed(error)) {
    release(children);
    return std::nullopt;
  }
  AtspiRole parentRole = role();
  std::vector<AXElementRef> shown;
  for (auto* child : children) {
    // A menu's children are all taken, without asking for their states or roles.
    if (isMenuRole(parentRole)) {
      shown.push_back(AtspiElement::wrap(child));
      continue;
    }
    StateBits states = stateBitsOf(child);
    // The role costs another request, so it is asked only for a shown child. It is then passed to
    // wrap, which spares the new element the same question.
    AtspiRole childRole = states.shown() ? roleOf(child) : ATSPI_ROLE_INVALID;
    if (shownChild(parentRole, childRole, states)) shown.push_back(AtspiElement::wrap(child, childRole));
  }
  // Safe only because wrap takes a reference of its own to each child it keeps.
  release(children);
  return shown;
}

AXElementRef LiveNode::parent() {
  GError* error = nullptr;
  Ref<AtspiAccessible> parent(atspi_accessible_get_parent(accessible_, &error));
  if (failed(error) || !parent) return nullptr;
  // An application becomes an element made from its process id, the same kind that
  // AtspiElement::application gives elsewhere. If the id cannot be read, the accessible is wrapped
  // like any other parent.
  if (roleOf(parent.get()) == ATSPI_ROLE_APPLICATION) {
    guint pid = atspi_accessible_get_process_id(parent.get(), &error);
    if (!failed(error)) return AtspiElement::application(static_cast<pid_t>(pid));
  }
  return AtspiElement::wrap(parent.get());
}

std::optional<AXPoint> LiveNode::position() {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_));
  if (!component) return std::nullopt;
  GError* error = nullptr;
  AtspiPoint* point = atspi_component_get_position(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
  std::optional<AXPoint> out;
  if (!failed(error) && point) out = AXPoint{static_cast<double>(point->x), static_cast<double>(point->y)};
  g_free(point);
  return out;
}

std::optional<AXSize> LiveNode::size() {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_));
  if (!component) return std::nullopt;
  GError* error = nullptr;
  // libatspi returns the size in an AtspiPoint: x is the width and y the height.
  AtspiPoint* point = atspi_component_get_size(component.get(), &error);
  std::optional<AXSize> out;
  if (!failed(error) && point) out = AXSize{static_cast<double>(point->x), static_cast<double>(point->y)};
  g_free(point);
  return out;
}

std::optional<pid_t> LiveNode::processId() {
  GError* error = nullptr;
  guint pid = atspi_accessible_get_process_id(accessible_, &error);
  if (failed(error)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace vexa::platform::atspi
