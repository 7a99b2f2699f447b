#pragma once
// The Chrome branch of the "web" tool: the page actions that run on the
// DevTools bridge a call chose (the automation Chromium's, or an Electron
// application's), once the router has found that bridge running. Each row
// reads its arguments by their alias chains, makes its checks in order and
// calls one operation of the page agent.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "web/web_services.h"

namespace vexa {

class CDPBridge;
class PageInput;
class TabControl;
class ViewportReader;

namespace chrome_page_actions {

inline constexpr std::string_view kChromeDidNotStart =
    "CDP Chrome did not start. Use `web { action: \"cdp_launch\" }` to retry, or check that no other process is "
    "holding port 9222.";

// The parts of the chosen bridge that the rows call directly, below this
// layer: the bridge's own, or fakes in the table's tests.
struct BridgeParts {
  PageInput& input;
  TabControl& tabs;
  ViewportReader& viewport;
  static BridgeParts of(CDPBridge& bridge);
};

// The action on the running bridge; an unknown name answers the list of
// what the branch offers.
json run(const WebServices& services, CDPBridge& bridge, const std::string& action, const json& arguments);
json run(const WebServices& services, CDPBridge& bridge, const BridgeParts& parts, const std::string& action,
         const json& arguments);

// A Chrome call whose bridge does not run: a screenshot of the window, or
// the "did not start" answer.
json withoutBridge(const WebServices& services, const std::string& action);

// "web <element> — <purpose>", with " — on page '<title>' (<host>)" when the
// page's title or host is known.
std::string scanQuery(const std::string& element, const std::string& purpose, const std::string& pageTitle,
                      const std::string& pageUrl);

// The page scripts of "options", "select_option" and "scroll": fixed
// functions called with their texts as JSON values, so a selector or text
// reaches the page exactly as the agent sent it. Each answers JSON text.
std::string optionListScript(const std::string& selector);
std::string optionSelectScript(const std::string& selector, const std::string& text);
struct ScrollRequest {
  std::optional<std::string> selector;  // used when non-empty
  std::optional<std::string> text;      // used when non-empty and no selector is
  std::string amount;                   // lower-cased: "page", "half", "top", or a distance in dy
  int64_t dy = 400;
  int64_t dx = 0;
  bool smooth = false;
};
std::string scrollScript(const ScrollRequest& request);

}  // namespace chrome_page_actions
}  // namespace vexa
