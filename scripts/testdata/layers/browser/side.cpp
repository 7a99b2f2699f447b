/*
 * Passes what TabStore's next() returns straight to its add().
 */
#include "ax/secret_redactor.h"

void remember() { TabStore::shared().add(TabStore::shared().next()); }
