/*
 * Keeps one entry per bus name, holding a reference to the element last known to have the focus.
 * Events fill and clear the table through onFocus, searches add to it through remember, and
 * focusedIn checks an entry's current states before handing it out. The table has no lock, so its
 * use has to stay on the AT-SPI thread.
 */
#include "platform/linux/atspi_focus_tracker.h"

namespace vexa::platform::atspi {

namespace {

const char* busNameOf(AtspiAccessible* accessible) {
  AtspiApplication* app = accessible ? accessible->parent.app : nullptr;
  return app ? app->bus_name : nullptr;
}

}  // namespace

std::map<std::string, AtspiAccessible*>& FocusTracker::focused() {
  static auto* table = new std::map<std::string, AtspiAccessible*>();
  return *table;
}

void FocusTracker::start() {
  AtspiEventListener* listener = atspi_event_listener_new(&FocusTracker::onFocus, nullptr, nullptr);
  // Kept for the life of the process, like the thread it runs on.
  atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
}

void FocusTracker::remember(AtspiAccessible* element) {
  const char* bus = busNameOf(element);
  if (!bus) return;
  auto& table = focused();
  auto it = table.find(bus);
  if (it != table.end()) g_object_unref(it->second);
  table[bus] = static_cast<AtspiAccessible*>(g_object_ref(element));
}

void FocusTracker::onFocus(AtspiEvent* event, void*) {
  const char* bus = event ? busNameOf(event->source) : nullptr;
  if (bus) {
    auto& table = focused();
    auto it = table.find(bus);
    // A nonzero detail1 means the focus was gained. A loss clears the entry only if it holds the
    // same element: when B's gain arrives before A's loss, B stays.
    if (event->detail1) {
      remember(event->source);
    } else if (it != table.end() && it->second == event->source) {
      g_object_unref(it->second);
      table.erase(it);
    }
  }
  // The callback owns the event and frees it even when its source has no bus name.
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

AtspiAccessible* FocusTracker::focusedIn(AtspiAccessible* application) {
  const char* bus = busNameOf(application);
  if (!bus) return nullptr;
  auto it = focused().find(bus);
  if (it == focused().end()) return nullptr;
  AtspiStateSet* states = atspi_accessible_get_state_set(it->second);
  bool holds = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) &&
               !atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
  if (states) g_object_unref(states);
  return holds ? static_cast<AtspiAccessible*>(g_object_ref(it->second)) : nullptr;
}

}  // namespace vexa::platform::atspi
