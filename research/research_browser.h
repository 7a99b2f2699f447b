#pragma once
// The research window as the coordinator sees it: a private browsing
// context whose tabs are found by a marker contained in their URL, only
// among the tabs this window opened, in the order they were opened.
// Callers run one operation at a time.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vexa {

class ResearchBrowser {
 public:
  struct Tab {
    std::string url;
    std::string title;
  };

  struct NavigationAnswer {
    enum class Kind { done, noTab, failed } kind = Kind::done;
    std::string reason;    // why a navigation failed
    std::string targetId;  // the tab that was loaded
  };

  struct ScriptAnswer {
    enum class Kind { value, noResult, noTab } kind = Kind::noResult;
    std::string text;  // a string completion value as it is, any other as JSON
  };

  virtual ~ResearchBrowser() = default;

  // A fresh window of tabCount tabs (at least one) at the given URLs, in order;
  // false when the window or one of its tabs could not be made.
  virtual bool openWindow(const std::vector<std::string>& urls) = 0;
  // Ends the window this browser opened, with its cookies and storage.
  virtual void closeWindow() = 0;
  // Loads url in the marked tab, or in a new tab of the window.
  virtual NavigationAnswer navigate(const std::string& marker, const std::string& url, bool newTab) = 0;
  // Every tab of the window, in order; none when no tab carries the marker.
  virtual std::vector<Tab> listTabs(const std::string& marker) = 0;
  // Runs an expression, or, given arguments, a function declaration called
  // with them, in the first tab whose URL contains the pattern. A script
  // that throws or gives no value has no result.
  virtual ScriptAnswer runScript(const std::string& pattern, const std::string& script,
                                 const json& arguments = json()) = 0;

  // Tab by tab, for callers that remember which tab they loaded.
  // The first of the window's tabs whose URL contains the marker.
  virtual std::optional<std::string> findTab(const std::string& marker) = 0;
  // Loads url in that tab and waits for its page as navigate does.
  virtual NavigationAnswer navigateTab(const std::string& targetId, const std::string& url) = 0;
  // Starts every URL loading at once, the first in `firstTab` when given and
  // every other in a new tab of the window, then waits for their pages at
  // most `limit` in all. Each URL's tab, "" where none could be opened.
  virtual std::vector<std::string> openPages(const std::optional<std::string>& firstTab,
                                             const std::vector<std::string>& urls,
                                             std::chrono::milliseconds limit) = 0;
  virtual ScriptAnswer runScriptInTab(const std::string& targetId, const std::string& script) = 0;
};

}  // namespace vexa
