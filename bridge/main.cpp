// vexa-bridge: lets MCP clients that speak only standard input and output
// reach the Vexa server's HTTP endpoint.
#include <signal.h>
#include <unistd.h>

#include "bridge/bridge.h"
#include "bridge/bridge_state.h"
#include "bridge/event_stream.h"

int main() {
  // A client that closes our output mid-write must not kill the bridge.
  ::signal(SIGPIPE, SIG_IGN);
  // Never destroyed: _exit below ends the process with them, so an event
  // stream's thread still running at the end of input never outlives them.
  vexa::bridge::BridgeState state;
  vexa::bridge::SSEDelegate events;
  vexa::bridge::runBridge(state, events);
  // Worker threads may still hold a request in flight; nothing they own
  // needs tearing down.
  ::_exit(0);
}
