#pragma once
// What the web rows ask of a browser session's tabs, navigation and
// dialogs; their tests hand in a fake.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {

class TabControl {
 public:
  virtual ~TabControl() = default;

  // What a navigation or a launch answers: the new page's summary with the
  // navigation's keys, or those keys alone for a caller that scans, or does
  // not, itself.
  enum class NavigationAnswer { withSummary, locationOnly };

  // The browser runs, whether or not a tab is attached.
  virtual bool isRunning() = 0;
  // Attached to a tab that "/json" still lists.
  virtual bool isConnected() = 0;
  // The browser's targets, each with "id", "type", "url" and "title"; none
  // while it does not run.
  virtual std::vector<json> targets() = 0;
  // The address and title the session last recorded for its page.
  virtual std::string pageUrl() = 0;
  virtual std::string pageTitle() = 0;
  // Launch of the automation browser: attached to an owned tab of a running
  // or newly started browser, or the reason it is not.
  virtual json launch(const std::optional<std::string>& url, bool resetProfile, NavigationAnswer answer) = 0;
  // The address in the current tab, or in a new owned tab; the answer holds
  // the navigation's keys without the page's summary.
  virtual json navigate(const std::string& url, bool newTab) = 0;
  // An open page showing the URL, else one of its origin.
  virtual std::optional<std::string> findTarget(const std::string& url) = 0;
  virtual json attachToTarget(const std::string& targetId) = 0;
  // Lets the tab go and forgets the session's settings; the browser runs on.
  virtual json disconnect() = 0;
  virtual json listTargets() = 0;
  virtual json switchTarget(const std::string& targetId) = 0;
  virtual json newTab(const std::optional<std::string>& url) = 0;
  virtual json closeTab(const std::optional<std::string>& targetId, const std::optional<std::string>& urlPattern) = 0;
  virtual json adoptTarget(const std::string& urlPattern) = 0;
  // Answers the pending confirm or prompt.
  virtual json handleDialog(bool accept, const std::optional<std::string>& promptText) = 0;
};

}  // namespace vexa
