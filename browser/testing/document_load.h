#pragma once
// For browser tests and benchmarks: a navigation that waits for the new
// document itself, not for lifecycle events that a fast page may fire
// faster than anyone polls them, and that works for a reload of the same URL.
#include <chrono>
#include <string>
#include <thread>

#include "browser/cdp_client.h"

namespace vexa::testing {

// False when the new document has not finished loading within the limit.
inline bool loadDocument(CDPClient& client, const std::string& url,
                         std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  // The old document carries a mark that the new one lacks.
  auto evaluate = [&](const char* expression) {
    return client.send("Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}});
  };
  evaluate("window.__vexaLeaving = true");
  client.send("Page.navigate", json{{"url", url}});
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    json reply = evaluate("!window.__vexaLeaving && document.readyState === 'complete'");
    if (reply.contains("result") && reply["result"].value("value", false) == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace vexa::testing
