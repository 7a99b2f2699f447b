#pragma once
// Reachability of the server's port, its launch, and the watchdog that ends
// the bridge when its client or the server has gone.
#include <sys/types.h>

#include "bridge/bridge_config.h"

namespace vexa::bridge {

// Whether a TCP connection to 127.0.0.1 on the port can be made now.
bool isServerReachable(int port);

// Whether the port answers, starting vexa first when it does not and waiting
// for it up to 10 s.
bool ensureAppRunning(int port);

// The body of the watchdog thread; ends the process, never returns.
[[noreturn]] void runWatchdog(BridgeConfig config, pid_t parent);

}  // namespace vexa::bridge
