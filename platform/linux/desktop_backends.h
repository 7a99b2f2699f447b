#pragma once
// Installs the Linux desktop's accessibility, input, clipboard and workspace
// backends (X11 and the desktop entries) as the platform facilities.
namespace vexa::platform {

void installDesktopBackends();

}  // namespace vexa::platform
