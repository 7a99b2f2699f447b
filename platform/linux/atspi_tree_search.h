#pragma once
// Searches of an application's tree through libatspi: its windows, the
// active one, the focused element, a descendant by role or state, and the
// application of a process. On the AT-SPI thread; every accessible
// returned is a new reference.
#include <atspi/atspi.h>
#include <sys/types.h>

#include <vector>

namespace vexa::platform::atspi {

std::vector<AtspiAccessible*> childrenOf(AtspiAccessible* accessible, GError** error);
void release(std::vector<AtspiAccessible*>& accessibles);

// The windows of an application; hidden top levels (closed menus, tool
// tips) are not windows the user can see.
std::vector<AtspiAccessible*> windowsOf(AtspiAccessible* app);
AtspiAccessible* activeWindow(AtspiAccessible* app);

// Depth-first over what is showing, within a budget of nodes; a state of
// ATSPI_STATE_INVALID searches by role instead.
AtspiAccessible* findDescendant(AtspiAccessible* root, AtspiStateType state, AtspiRole role, int& budget);
AtspiAccessible* focusedIn(AtspiAccessible* window);
AtspiAccessible* findApplication(pid_t pid);

}  // namespace vexa::platform::atspi
