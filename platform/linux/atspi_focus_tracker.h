#pragma once
// Remembers, per application, the element that last took the keyboard
// focus, from AT-SPI focus events. Toolkits without the collection
// interface (Qt) could otherwise only be asked by walking their tree.
#include <atspi/atspi.h>

#include <map>
#include <string>

namespace vexa::platform::atspi {

class FocusTracker {
 public:
  // On the AT-SPI thread, once the bus is connected.
  static void start();
  // On the AT-SPI thread: a new reference to the application's focused
  // element, when the last one focused still holds the focus; else null.
  static AtspiAccessible* focusedIn(AtspiAccessible* application);
  // On the AT-SPI thread: what a search found focused, until an event says
  // otherwise.
  static void remember(AtspiAccessible* element);

 private:
  static void onFocus(AtspiEvent* event, void* data);
  static std::map<std::string, AtspiAccessible*>& focused();  // bus name -> owned reference
};

}  // namespace vexa::platform::atspi
