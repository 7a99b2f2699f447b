#include <thread>

#include "browser/cdp_bridge.h"

namespace vexa {

void CDPBridge::ensurePageAgent(std::chrono::milliseconds wait, std::chrono::milliseconds poll) {
  auto client = withState([](State& s) { return s.client; });
  if (!client || !client->isConnected()) return;
  if (isolatedContextId()) return;

  // A fresh document reports its world a moment after it commits.
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (isolatedContextId()) return;
    std::this_thread::sleep_for(poll);
  }
  // Only scripts of the page's own world reach this copy; the reply tells nothing more.
  client->send("Runtime.evaluate", json{{"expression", pageAgentScript()}, {"returnByValue", true}});
}

}  // namespace vexa
