#pragma once

namespace vexa::bridge {

class BridgeState;
class SSEDelegate;

// Start-up and the input loop; returns at the end of standard input. The
// session and the event stream's reassembly are kept in what it is handed.
void runBridge(BridgeState& state, SSEDelegate& events);

}  // namespace vexa::bridge
