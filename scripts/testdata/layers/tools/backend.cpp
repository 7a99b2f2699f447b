/*
 * Calls scan() on whatever CDPBridge::current() returns, ignoring any result.
 */
#include "platform/linux/x11_windows.h"

void pick() { CDPBridge::current()->scan(); }
