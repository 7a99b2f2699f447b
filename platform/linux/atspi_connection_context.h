#pragma once
// libatspi sets up each application's direct connection on the process's
// default main context, which Qt's main thread runs: that thread would then
// read the replies the accessibility thread is waiting for, and the wait
// runs into its timeout. Every connection libatspi sets up on a thread that
// claimed a context here is dispatched by that context alone.
#include <glib.h>

namespace vexa::platform::atspi {

// On the thread that calls libatspi, before atspi_init.
void keepConnectionsOn(GMainContext* context);

// How many connections libatspi has set up on the claimed context.
int connectionsKept();

}  // namespace vexa::platform::atspi
