#include "platform/linux/atspi_tree_search.h"

#include "platform/linux/atspi_glib.h"
#include "platform/linux/atspi_live_node.h"

namespace vexa::platform::atspi {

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

std::vector<AtspiAccessible*> windowsOf(AtspiAccessible* app) {
  GError* error = nullptr;
  auto children = childrenOf(app, &error);
  failed(error);
  std::vector<AtspiAccessible*> windows;
  for (auto* child : children) {
    if (isWindowRole(roleOf(child)) && stateBitsOf(child).has(ATSPI_STATE_SHOWING))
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
    if (!active && stateBitsOf(w).has(ATSPI_STATE_ACTIVE)) active = newRef(w);
  release(windows);
  return active;
}

AtspiAccessible* findDescendant(AtspiAccessible* root, AtspiStateType state, AtspiRole role, int& budget) {
  if (--budget < 0) return nullptr;
  GError* error = nullptr;
  auto children = childrenOf(root, &error);
  failed(error);
  AtspiAccessible* found = nullptr;
  for (auto* child : children) {
    if (found) break;
    StateBits states = stateBitsOf(child);
    bool matches = state != ATSPI_STATE_INVALID ? states.has(state) : roleOf(child) == role;
    if (matches)
      found = newRef(child);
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
      if (matches->len > 0) found = newRef(g_array_index(matches, AtspiAccessible*, 0));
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
    if (!failed(error) && static_cast<pid_t>(appPid) == pid) found = newRef(app);
  }
  release(apps);
  return found;
}

}  // namespace vexa::platform::atspi
