#pragma once
// The "web" tool's single entry: it answers the session-level actions (web
// start and end, the open tabs, the tool search, the human gate, the
// automation Chrome's tabs, dialogs, emulation, interception, network capture
// and downloads), keeps most actions behind an open web session, and hands
// every page action to the browser it acts on.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "web/browser_target.h"
#include "web/web_services.h"

namespace vexa {

class CDPBridge;
class HumanGate;

// What every Safari path of the web tool answers on Linux.
inline constexpr std::string_view kSafariUnavailable = "Safari is not available on Linux — use browser \"chrome\"";

class WebRouter {
 public:
  // The gate holds the agent while the person at the desk acts.
  WebRouter(WebServices services, HumanGate& gate);
  WebRouter(const WebRouter&) = delete;
  WebRouter& operator=(const WebRouter&) = delete;

  json handle(const json& arguments);

  // "chrome" or "safari".
  std::string chooseBrowser(const std::optional<std::string>& browser);
  static std::shared_ptr<CDPBridge> targetBridge(const json& arguments);
  // Nothing when the purpose has at most six words, else the error to answer.
  static std::optional<json> checkPurposeWords(const std::string& purpose);

  json startSession(const json& arguments);
  json endSession(const json& arguments);

  // The tabs of "chrome", of "safari", or of both for any other text.
  std::vector<BrowserTarget> listTabs(const std::string& browser);
  std::vector<BrowserTarget> chromeTabs(bool authorized);
  // The automation Chrome's page target showing the URL, or its owned tab of that origin.
  std::optional<std::string> findTarget(const std::string& url);

  bool isActive() const { return isActive_.load(); }
  // The Safari page agent's element ids by tool name, from the last Safari scan.
  void replaceSafariAgentNames(std::map<std::string, int64_t> nameToId);
  std::optional<int64_t> safariAgentId(const std::string& toolName);

  // The Safari agent's scan as named tools: "tools", "url", "title", "agent"
  // and "containers"; anything that is not such a scan comes back unchanged.
  static json formatSafariScan(const json& scan);
  static std::string toolPrefixForKind(const std::string& kind);
  // Lower-case letters and numbers with one "_" for each run of anything
  // else, at most maxLength characters; "el" when nothing is left.
  static std::string slugForLabel(const std::string& label, size_t maxLength = 48);

 private:
  std::shared_ptr<const WebServices> services();
  json tabsAction(const json& arguments);
  json searchAction(const json& arguments);
  std::optional<json> sessionCheck(const std::string& action, const std::string& browser, const WebServices& s);
  std::optional<json> gateAction(const std::string& action, const json& arguments, const WebServices& s);
  std::optional<json> bridgeAction(const std::string& action, const json& arguments, const WebServices& s);
  std::optional<json> tabAction(const std::string& action, const json& arguments, const WebServices& s);
  json pageAction(const std::string& action, const std::string& browser, const json& arguments,
                  const WebServices& s);

  json startChrome(const json& arguments, const WebServices& s);
  void attachNotes(json& result, const std::string& intent, const WebServices& s);

  HumanGate& gate_;
  const std::shared_ptr<const WebServices> services_;
  std::atomic<bool> isActive_{false};
  std::mutex safariNamesLock_;
  std::map<std::string, int64_t> safariAgentNameToId_;  // guarded by safariNamesLock_
};

}  // namespace vexa
