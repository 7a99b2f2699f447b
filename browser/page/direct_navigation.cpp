#include <thread>

#include "browser/cdp_bridge.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr auto kBeforeLocationCheck = 200ms;

}  // namespace

bool CDPBridge::navigateToUnfollowedLink(CDPClient& client, const std::string& href, Clock::time_point clickedAt,
                                         bool unreadableLocationStayed) {
  std::this_thread::sleep_for(kBeforeLocationCheck);
  // The agent world's record and the network activity live on the same queue, so the three are read in one step.
  auto [expected, navigatedAt, requestedAt] = withState([this](State& s) {
    return std::tuple(s.pageUrl, agentWorld_.mainFrameEvents().navigatedAt, networkActivity_.lastDocumentRequestAt());
  });
  json reply = client.send("Runtime.evaluate", json{{"expression", "location.href"}, {"returnByValue", true}});
  auto location = evaluatedString(reply);
  if (!location) location = unreadableLocationStayed ? expected : std::string();
  if (*location != expected) return false;
  // A slow link is still on its way: loading it a second time would repeat
  // whatever the first request does on the server.
  if (navigatedAt >= clickedAt || requestedAt >= clickedAt) return false;
  client.send("Runtime.evaluate", json{{"expression", "location.href = " + jsStringLiteral(href)}});
  networkActivity_.waitForIdle(200, 300, 3000);
  return true;
}

}  // namespace vexa
