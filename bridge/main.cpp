// vexa-bridge: lets MCP clients that speak only standard input and output
// reach the Vexa server's HTTP endpoint.
#include <signal.h>
#include <unistd.h>

#include "bridge/bridge.h"

int main() {
  // A client that closes our output mid-write must not kill the bridge.
  ::signal(SIGPIPE, SIG_IGN);
  vexa::bridge::runBridge();
  // Worker threads may still hold a request in flight; nothing they own
  // needs tearing down.
  ::_exit(0);
}
