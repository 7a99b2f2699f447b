#pragma once
// For tests on a loaded machine: a browser that takes longer than the
// launcher's 15 s to answer is stopped and reported; a launch that met that
// is tried once more, as its own message tells the user to.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "browser/cdp_bridge.h"

namespace vexa::testing {

inline json launchAllowingSlowStart(CDPBridge& session, const std::optional<std::string>& url = std::nullopt) {
  json result = session.tabs().launch(url);
  if (result.value("error", "").find("never responded within 15s") == std::string::npos) return result;
  // The launcher has stopped it already; its kill follows a second later.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  return session.tabs().launch(url);
}

}  // namespace vexa::testing
