#pragma once
// The research window in the automation Chromium: a browser context of its
// own (no cookies from earlier visits, none kept after it closes), reached
// over the browser-level DevTools connection.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp_client.h"
#include "research/research_browser.h"

namespace vexa {

class CDPResearchBrowser : public ResearchBrowser {
 public:
  // How long a navigation waits for its page to load before it answers.
  static constexpr std::chrono::seconds kSettleTime{3};

  explicit CDPResearchBrowser(std::shared_ptr<CDPClient> browser,
                              std::chrono::milliseconds settleTime = kSettleTime);
  ~CDPResearchBrowser() override;

  bool openWindow(const std::vector<std::string>& urls) override;
  void closeWindow() override;
  NavigationAnswer navigate(const std::string& marker, const std::string& url, bool newTab) override;
  std::vector<Tab> listTabs(const std::string& marker) override;
  ScriptAnswer runScript(const std::string& pattern, const std::string& script, const json& arguments) override;
  std::optional<std::string> findTab(const std::string& marker) override;
  NavigationAnswer navigateTab(const std::string& targetId, const std::string& url) override;
  std::vector<std::string> openPages(const std::optional<std::string>& firstTab, const std::vector<std::string>& urls,
                                     std::chrono::milliseconds limit) override;
  ScriptAnswer runScriptInTab(const std::string& targetId, const std::string& script) override;

  // Every web request a tab of the window makes (pages, redirects, frames and
  // what page scripts fetch) goes out only once this admits its URL, judged
  // off the connection's thread; the others fail as unreachable. Takes effect
  // for tabs reached after the call.
  void guardRequests(std::function<bool(const std::string& url)> admits);

  // The window's browser context, empty while none is open.
  const std::string& browserContextId() const { return contextId_; }

 private:
  struct TabSession;
  struct LiveTab {
    std::string targetId;
    Tab tab;
  };

  std::vector<LiveTab> liveTabs();
  std::optional<LiveTab> findLiveTab(const std::string& marker);
  std::optional<LiveTab> liveTab(const std::string& targetId);
  // Loads url in an open tab (a new one when newTab) and waits for its page.
  NavigationAnswer load(const LiveTab& tab, const std::string& url, bool newTab);
  ScriptAnswer evaluate(const std::string& targetId, const std::string& script, const json& arguments);
  std::shared_ptr<TabSession> session(const std::string& targetId);
  std::optional<std::string> createTab(const std::string& url);
  void closeTab(const std::string& targetId);
  // Back to the history entry of previousURL after a failed navigation.
  void returnTo(const std::string& targetId, TabSession& tab, const std::string& previousURL);

  std::shared_ptr<CDPClient> browser_;
  std::chrono::milliseconds settleTime_;
  std::string contextId_;
  std::vector<std::string> tabIds_;  // in the order the tabs were opened
  std::map<std::string, std::shared_ptr<TabSession>> sessions_;
  std::function<bool(const std::string& url)> admits_;
};

}  // namespace vexa
