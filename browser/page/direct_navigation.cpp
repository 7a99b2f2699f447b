#include <thread>

#include "browser/runtime_values.h"
#include "browser/tab_navigation.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr auto kBeforeLocationCheck = 200ms;

}  // namespace

bool TabNavigation::navigateToUnfollowedLink(CDPClient& client, const std::string& href, Clock::time_point clickedAt,
                                             bool unreadableLocationStayed) {
  std::this_thread::sleep_for(kBeforeLocationCheck);
  std::string expected = link_.session.currentTab().url;
  auto events = link_.pageEvents();
  auto navigatedAt = events.mainFrameNavigatedAt;
  auto requestedAt = events.mainDocumentRequestAt;
  json reply = client.send("Runtime.evaluate", json{{"expression", "location.href"}, {"returnByValue", true}});
  auto location = evaluatedString(reply);
  if (!location) location = unreadableLocationStayed ? expected : std::string();
  if (*location != expected) return false;
  // A slow link is still on its way: loading it a second time would repeat
  // whatever the first request does on the server.
  if (navigatedAt >= clickedAt || requestedAt >= clickedAt) return false;
  client.send("Runtime.evaluate", json{{"expression", "location.href = " + jsStringLiteral(href)}});
  link_.waitForNetworkIdle(200, 300, 3000);
  return true;
}

}  // namespace vexa
