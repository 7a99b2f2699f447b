/*
 * Calls clear() on the TabStore its accessor returns, asserting nothing.
 */
#include "platform/fake/fake_input.h"

void test() { TabStore::shared().clear(); }
