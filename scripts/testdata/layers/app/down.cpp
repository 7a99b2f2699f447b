/*
 * Defines TabStore's accessor and a function that only calls it.
 */
#include "tools/router.h"
#include "app/own.h"
#include "platform/linux/x11_windows.h"

TabStore& TabStore::shared() { return *new TabStore; }
void wire() { TabStore::shared(); }
